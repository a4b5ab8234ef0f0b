// The tray icon as a StatusNotifierItem on the session bus.
#include "duilib/tray.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "internal.h"

namespace DuiLib {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// The names here must match the strings compared in OnMethod and OnProperty. Publish registers the
// first interface of this node, so another one must not be put before it.
constexpr const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewToolTip'/>"
    "</interface></node>";

// Tells several icons of one process apart in their bus names.
std::atomic<int> g_item_counter{0};
// Stands in for a tray host when the backend is not GTK; read when an icon is created.
std::atomic<bool> g_headless_tray_host{false};

// Tells whether a bus can be expected without connecting to it. A non-empty address variable is
// enough; otherwise the socket file must exist, for example /run/user/1000/bus.
bool SessionBusRuns() {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::string socket = std::string(runtime) + "/bus";
  return access(socket.c_str(), F_OK) == 0;
}

}  // namespace

// State of one icon and its D-Bus side. "created" means that the program asked for the icon,
// "shown" that a host took it. GDBus holds a plain pointer to this object for its callbacks, so
// Unpublish has to run before it is destroyed.
struct CTrayIcon::Impl {
  HWND receiver = nullptr;
  UINT message = UIMSG_TRAYICON;
  CDuiString icon;
  CDuiString tooltip;
  bool created = false;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint name_id = 0;
  std::string bus_name;
  bool shown = false;

  // Passes a click on as a window message with the mouse message in lParam. It is posted, so the
  // D-Bus call is answered without waiting for the receiver. Clicks on a deleted icon are dropped.
  void Post(UINT mouse) {
    if (created) PostMessage(receiver, message, 0, static_cast<LPARAM>(mouse));
  }

  // The file name without directory and last extension: "img/tray.png" gives "tray", and a plain
  // "tray" stays as it is.
  std::string IconName() const {
    size_t slash = icon.rfind('/');
    std::string base = slash == std::string::npos ? icon : icon.substr(slash + 1);
    size_t dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
  }

  std::string IconDir() const {
    std::string path = icon;
    // A name with neither slash nor dot is an icon theme name and needs no directory. An empty
    // icon leaves here too, so front() below always has a character to read.
    if (path.find('/') == std::string::npos && path.find('.') == std::string::npos) return {};
    // With the resource path "/opt/app/res/", "img/tray.png" gives the directory
    // "/opt/app/res/img".
    if (path.front() != '/') path = CPaintManagerUI::GetResourcePath() + path;
    return path.substr(0, path.rfind('/'));
  }

  static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                       gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string m = method;
    if (m == "Activate")
      self->Post(WM_LBUTTONUP);
    else if (m == "ContextMenu" || m == "SecondaryActivate")
      self->Post(WM_RBUTTONUP);
    // Every call is answered, even one that posts nothing, such as Scroll; otherwise the caller
    // would wait for its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Values are built at each query from the current fields, so a changed tooltip needs no new
  // registration.
  static GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string p = property;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->tooltip.c_str());
    if (p == "Title") return g_variant_new_string(self->tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "IconName") return g_variant_new_string(self->IconName().c_str());
    if (p == "IconThemePath") return g_variant_new_string(self->IconDir().c_str());
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "ToolTip") {
      // The null stands for an empty array of pictures; the host gets the icon by name.
      return g_variant_new("(sa(iiay)ss)", self->IconName().c_str(), nullptr, self->tooltip.c_str(),
                           "");
    }
    return nullptr;
  }

  // Registers with the tray host when one is on the bus; otherwise the icon stays absent.
  void Publish() {
    // Without a running session bus there is no tray host; asking GLib for the bus then
    // could autolaunch a bus daemon of its own, which nobody would stop.
    if (!SessionBusRuns()) return;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    // Stays FALSE when the call fails or times out after 1000 ms, which counts as having no host.
    gboolean has_watcher = FALSE;
    if (owner != nullptr) {
      g_variant_get(owner, "(b)", &has_watcher);
      g_variant_unref(owner);
    }
    if (!has_watcher) return;
    node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&Impl::OnMethod, &Impl::OnProperty, nullptr, {}};
    // The object is registered before the watcher hears of the item, so a host that asks for
    // properties at once gets answers.
    object_id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable,
                                                  this, nullptr, nullptr);
    // For process 4321 the first icon is called "org.kde.StatusNotifierItem-4321-1".
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
               std::to_string(++g_item_counter);
    name_id = g_bus_own_name_on_connection(bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                           nullptr, nullptr, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus, kWatcherName, "/StatusNotifierWatcher",
                                                  kWatcherName, "RegisterStatusNotifierItem",
                                                  g_variant_new("(s)", bus_name.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    // A reply is the sign of success; on an error or a timeout the icon counts as created but not
    // shown.
    if (reply != nullptr) {
      shown = true;
      g_variant_unref(reply);
    }
  }

  // Undoes Publish from whatever point it reached: ids that are zero and pointers that are null
  // are skipped. The ids are given back before the connection is released, and all fields are
  // reset, so a second call does nothing.
  void Unpublish() {
    if (bus != nullptr) {
      if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
      if (name_id != 0) g_bus_unown_name(name_id);
      g_object_unref(bus);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    bus = nullptr;
    node = nullptr;
    object_id = name_id = 0;
    shown = false;
  }
};

namespace detail {
// Affects icons created afterwards; existing ones keep their state.
void SetHeadlessTrayHost(bool present) { g_headless_tray_host = present; }
}  // namespace detail

CTrayIcon::CTrayIcon() : impl_(std::make_unique<Impl>()) {}
CTrayIcon::~CTrayIcon() { DeleteTrayIcon(); }

void CTrayIcon::CreateTrayIcon(HWND receiver, const CDuiString& icon, const CDuiString& tooltip,
                               UINT message) {
  // Creating again replaces the old icon, so two registrations of one object do not pile up.
  DeleteTrayIcon();
  impl_->receiver = receiver;
  impl_->icon = icon;
  impl_->tooltip = tooltip;
  impl_->message = message;
  // Set before Publish, because Post drops clicks until then and DeleteTrayIcon would skip the
  // cleanup.
  impl_->created = true;
  // The bus is only served by the GTK loop; headless runs have the tray host tests give them.
  if (GetBackend() == Backend::kGtk)
    impl_->Publish();
  else
    impl_->shown = g_headless_tray_host.load();
}

// Safe to repeat, as the destructor does. The tooltip text is kept and can still be read
// afterwards.
void CTrayIcon::DeleteTrayIcon() {
  if (!impl_->created) return;
  impl_->Unpublish();
  impl_->created = false;
}

bool CTrayIcon::SetTooltipText(const CDuiString& tooltip) {
  if (!impl_->created) return false;
  // Stored before the signal goes out: the signal carries no text, and a host that reacts to it
  // reads the ToolTip property again.
  impl_->tooltip = tooltip;
  if (impl_->bus != nullptr && impl_->object_id != 0) {
    g_dbus_connection_emit_signal(impl_->bus, nullptr, kItemPath, "org.kde.StatusNotifierItem",
                                  "NewToolTip", nullptr, nullptr);
  }
  return true;
}

CDuiString CTrayIcon::GetTooltipText() const { return impl_->tooltip; }
bool CTrayIcon::IsCreated() const { return impl_->created; }
bool CTrayIcon::IsShown() const { return impl_->shown; }
// Takes the same way as a click from the bus, so it too has no effect without a created icon.
void CTrayIcon::InjectClick(UINT mouse_message) { impl_->Post(mouse_message); }

}  // namespace DuiLib
