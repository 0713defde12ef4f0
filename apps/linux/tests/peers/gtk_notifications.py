"""python3-dbusmock template: an org.gtk.Notifications server that only records its calls."""

BUS_NAME = "org.gtk.Notifications"
MAIN_OBJ = "/org/gtk/Notifications"
MAIN_IFACE = "org.gtk.Notifications"
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ("AddNotification", "ssa{sv}", "", ""),
        ("RemoveNotification", "ss", "", ""),
    ])
