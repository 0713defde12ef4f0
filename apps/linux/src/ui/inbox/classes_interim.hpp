// Registration of the inbox's widget classes until the program's shared class helper is in the tree:
// a type getter that registers once, private data holding the bound template children and then the
// class's C++ state (constructed in instance init, destroyed in finalize), and template children
// checked after the template is built.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <new>
#include <span>
#include <utility>

namespace nimbet::ui::interim {

// Carries a GObject class from registration to finalize through one ClassRecord, which must
// outlive the type because each later step reads the private offset from it. The type getter
// passes the result of class_spec to register_class. Class init then calls begin_class_init before
// bind_template, which needs the adjusted offset. Instance init constructs the state and, for a
// widget with a template, builds and checks the children; finalize_state undoes the state and
// chains up.
struct ClassRecord {
  GType type = G_TYPE_INVALID;
  gint private_offset = 0;
  gpointer parent_class = nullptr;
};

struct ClassSpec {
  GType parent;
  const char* name;
  guint class_size;
  GClassInitFunc class_init;
  guint instance_size;
  GInstanceInitFunc instance_init;
  gsize private_size;
  gsize private_align;
};

inline GType register_class(ClassRecord& record, const ClassSpec& spec) {
  if (g_type_from_name(spec.name) != G_TYPE_INVALID) g_error("the class %s is registered twice", spec.name);
  // GObject places private data at multiples of 2 * sizeof(gsize), 16 bytes on a 64-bit system, so
  // a State aligned to 32 ends the program here instead of running misaligned.
  if (spec.private_align > 2 * sizeof(gsize)) {
    g_error("the private data of %s needs an alignment of %zu bytes", spec.name, spec.private_align);
  }
  GType type = g_type_register_static_simple(spec.parent, g_intern_string(spec.name), spec.class_size,
                                             spec.class_init, spec.instance_size, spec.instance_init,
                                             GTypeFlags{});
  if (type == G_TYPE_INVALID) g_error("the class %s could not be registered", spec.name);
  // Private space has to be added before the class is first initialised. The value kept here is
  // not yet the final offset; begin_class_init adjusts it in place.
  record.private_offset = g_type_add_instance_private(type, spec.private_size);
  record.type = type;
  return type;
}

inline void begin_class_init(ClassRecord& record, gpointer klass) {
  g_type_class_adjust_private_offset(klass, &record.private_offset);
  record.parent_class = g_type_class_peek_parent(klass);
}

// Valid only once begin_class_init has run for this record, and P must be the type whose size was
// registered.
template <class P>
P* private_of(const ClassRecord& record, gpointer instance) {
  return static_cast<P*>(G_STRUCT_MEMBER_P(instance, record.private_offset));
}

struct ChildBinding {
  const char* id;
  GType (*type)();
  // Counted from the start of the Children struct; the binding functions add where Children lies
  // in the private data.
  std::size_t offset;
};

// The one name serves as struct member and as template id, so renaming either means renaming both.
#define NIMBET_INTERIM_CHILD(Children, id, type_getter) \
  ::nimbet::ui::interim::ChildBinding { #id, type_getter, offsetof(Children, id) }

// GObject hands out zero-filled memory and runs no C++ constructor: children start as null
// pointers, and state() may be used only between construct_state and finalize_state.
template <class Children, class State>
struct PrivateData {
  Children children;
  alignas(State) std::byte state_storage[sizeof(State)];
  State& state() { return *std::launder(reinterpret_cast<State*>(state_storage)); }
};

template <class Children, class State>
ClassSpec class_spec(GType parent, const char* name, guint class_size, GClassInitFunc class_init,
                     guint instance_size, GInstanceInitFunc instance_init) {
  using P = PrivateData<Children, State>;
  return ClassSpec{parent, name, class_size, class_init, instance_size, instance_init, sizeof(P), alignof(P)};
}

inline void bind_template(const ClassRecord& record, gpointer klass, const char* resource,
                          std::span<const ChildBinding> children, std::size_t children_offset) {
  auto* widget_class = GTK_WIDGET_CLASS(klass);
  gtk_widget_class_set_template_from_resource(widget_class, resource);
  for (const auto& child : children) {
    child.type();
    // The sum stays signed because private data lies before the instance: a private offset of -96
    // with a child at 8 and a children offset of 0 gives -88.
    gtk_widget_class_bind_template_child_full(
        widget_class, child.id, FALSE, record.private_offset + static_cast<gssize>(children_offset + child.offset));
  }
}

inline void init_template(const ClassRecord& record, GtkWidget* widget, std::span<const ChildBinding> children,
                          std::size_t children_offset) {
  // The template names its classes as strings, so they must be registered before GTK builds it.
  for (const auto& child : children) child.type();
  gtk_widget_init_template(widget);
  auto* base = static_cast<char*>(G_STRUCT_MEMBER_P(widget, record.private_offset)) + children_offset;
  for (const auto& child : children) {
    auto* slot = *reinterpret_cast<GObject**>(base + child.offset);
    GType expected = child.type();
    if (!slot) {
      g_error("the template of %s has no child \"%s\" of class %s", G_OBJECT_TYPE_NAME(widget), child.id,
              g_type_name(expected));
    }
    // The slot is a plain pointer that GTK fills by id alone, so a wrong class in the template
    // would otherwise surface only when the child is used.
    if (!G_TYPE_CHECK_INSTANCE_TYPE(slot, expected)) {
      g_error("the template child \"%s\" of %s is a %s, not a %s", child.id, G_OBJECT_TYPE_NAME(widget),
              G_OBJECT_TYPE_NAME(slot), g_type_name(expected));
    }
  }
}

template <class Children, class State, class... Args>
State& construct_state(const ClassRecord& record, gpointer instance, Args&&... args) {
  auto* p = private_of<PrivateData<Children, State>>(record, instance);
  return *new (p->state_storage) State(std::forward<Args>(args)...);
}

// The state is destroyed while the parent's part of the instance is still intact. This already
// chains up, so a class's own finalize must not do so again.
template <class Children, class State>
void finalize_state(const ClassRecord& record, GObject* object) {
  auto* p = private_of<PrivateData<Children, State>>(record, object);
  p->state().~State();
  G_OBJECT_CLASS(record.parent_class)->finalize(object);
}

}  // namespace nimbet::ui::interim
