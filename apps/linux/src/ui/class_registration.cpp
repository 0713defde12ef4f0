// Registration, template binding and template checking of the program's widget classes.
#include "ui/class_registration.hpp"

namespace nimbet::ui {

namespace {
// GLib allocates instance private data with this alignment and no stronger.
constexpr gsize kPrivateAlignment = 2 * sizeof(gsize);
}  // namespace

// A name already taken, a too strictly aligned private struct or a failed registration ends the
// program through g_error, so a caller that gets a type back can use the record without checking
// it.
GType register_class(ClassRecord& record, const ClassSpec& spec) {
  if (g_type_from_name(spec.name) != G_TYPE_INVALID) {
    g_error("the class %s is registered twice", spec.name);
  }
  // With an 8-byte gsize the limit is 16, so a state declared alignas(32) stops here instead of
  // being constructed at a misaligned address.
  if (spec.private_align > kPrivateAlignment) {
    g_error("the private data of %s needs an alignment of %zu bytes", spec.name, spec.private_align);
  }
  GType type = g_type_register_static_simple(spec.parent, g_intern_string(spec.name), spec.class_size,
                                             spec.class_init, spec.instance_size, spec.instance_init,
                                             GTypeFlags{});
  if (type == G_TYPE_INVALID) g_error("the class %s could not be registered", spec.name);
  // The stored value is not usable as an offset yet: begin_class_init hands its address to GLib,
  // which rewrites it in place.
  record.private_offset = g_type_add_instance_private(type, spec.private_size);
  record.type = type;
  return type;
}

void begin_class_init(ClassRecord& record, gpointer klass) {
  // This must come before bind_template and any private_of call, since both add the adjusted
  // offset to the instance address.
  g_type_class_adjust_private_offset(klass, &record.private_offset);
  record.parent_class = g_type_class_peek_parent(klass);
}

void bind_template(const ClassRecord& record, gpointer klass, const char* resource,
                   std::span<const ChildBinding> children, std::size_t children_offset) {
  auto* widget_class = GTK_WIDGET_CLASS(klass);
  gtk_widget_class_set_template_from_resource(widget_class, resource);
  for (const auto& child : children) {
    // Own classes named by the template are registered here, before any template is built.
    child.type();
    // GTK expects an offset from the instance, and private data lies in front of it, so the sum is
    // usually negative: -64 + (0 + 8) gives -56.
    gtk_widget_class_bind_template_child_full(
        widget_class, child.id, FALSE,
        record.private_offset + static_cast<gssize>(children_offset + child.offset));
  }
}

void init_template(const ClassRecord& record, GtkWidget* widget, std::span<const ChildBinding> children,
                   std::size_t children_offset) {
  for (const auto& child : children) child.type();
  gtk_widget_init_template(widget);
  // This repeats the address computed in bind_template, so both calls need the same children and
  // children_offset.
  auto* base = static_cast<char*>(G_STRUCT_MEMBER_P(widget, record.private_offset)) + children_offset;
  for (const auto& child : children) {
    auto* slot = *reinterpret_cast<GObject**>(base + child.offset);
    GType expected = child.type();
    if (!slot) {
      g_error("the template of %s has no child \"%s\" of class %s", G_OBJECT_TYPE_NAME(widget), child.id,
              g_type_name(expected));
    }
    // A subclass passes: a slot declared as GtkWidget accepts a GtkButton.
    if (!G_TYPE_CHECK_INSTANCE_TYPE(slot, expected)) {
      g_error("the template child \"%s\" of %s is a %s, not a %s", child.id, G_OBJECT_TYPE_NAME(widget),
              G_OBJECT_TYPE_NAME(slot), g_type_name(expected));
    }
  }
}

}  // namespace nimbet::ui
