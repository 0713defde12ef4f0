// The one way the program's widget and list-item classes are registered with the GObject type
// system: a type getter that registers once, private data that holds the bound template children
// followed by the class's C++ state, template children bound by id and checked after the template
// is built, and the state constructed in instance init and destroyed in finalize.
//
//   struct InboxChildren { GtkListView* list; ... };             // one slot per bound child
//   struct InboxState { std::vector<std::int64_t> ids; ... };    // the C++ members
//   using InboxPrivate = ui::PrivateData<InboxChildren, InboxState>;
//   ui::ClassRecord inbox_record;
//   const ui::ChildBinding inbox_children[] = {NIMBET_CHILD(InboxChildren, list, gtk_list_view_get_type)};
//   GType nimbet_inbox_pane_get_type() {
//     static const GType type = ui::register_class(inbox_record, {...});
//     return type;
//   }
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <new>
#include <span>
#include <utility>

namespace nimbet::ui {

// What the program keeps per class: the registered type, the offset of the instance's private
// data and the parent class structure (for chaining up).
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

// Registers the class; stops the program when the name is taken or the registration fails. Run it
// only from the class's type getter (a function-local static, which waits for a concurrent first
// caller and registers once).
GType register_class(ClassRecord& record, const ClassSpec& spec);

// For `class_init`: the private offset adjusted and the parent class remembered.
void begin_class_init(ClassRecord& record, gpointer klass);

// The private data of an instance.
template <class P>
P* private_of(const ClassRecord& record, gpointer instance) {
  return static_cast<P*>(G_STRUCT_MEMBER_P(instance, record.private_offset));
}

// One bound template child: its id, its declared class and the place of its slot in the
// template children's struct.
struct ChildBinding {
  const char* id;
  GType (*type)();
  std::size_t offset;
};

#define NIMBET_CHILD(Children, id, type_getter) \
  ::nimbet::ui::ChildBinding { #id, type_getter, offsetof(Children, id) }

// Private data: the template children first, in the order of their bindings, then the C++ state
// (constructed in instance init, destroyed in finalize).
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

// For `class_init` of a templated class: the template resource and one binding per child, in order.
void bind_template(const ClassRecord& record, gpointer klass, const char* resource,
                   std::span<const ChildBinding> children, std::size_t children_offset);

// For `instance_init` of a templated class: builds the template and stops the program when a
// bound child is missing or of another class, naming its id and both classes.
void init_template(const ClassRecord& record, GtkWidget* widget, std::span<const ChildBinding> children,
                   std::size_t children_offset);

// Constructs the state in place (after the children slots were zeroed by GLib).
template <class Children, class State, class... Args>
State& construct_state(const ClassRecord& record, gpointer instance, Args&&... args) {
  auto* p = private_of<PrivateData<Children, State>>(record, instance);
  return *new (p->state_storage) State(std::forward<Args>(args)...);
}

// Destroys the state (whose destructor releases its fields in their declaration order: objects,
// shared state, callbacks, sources) and chains up to the parent's finalize. The template children
// are the template's own and need no release here.
template <class Children, class State>
void finalize_state(const ClassRecord& record, GObject* object) {
  auto* p = private_of<PrivateData<Children, State>>(record, object);
  p->state().~State();
  G_OBJECT_CLASS(record.parent_class)->finalize(object);
}

}  // namespace nimbet::ui
