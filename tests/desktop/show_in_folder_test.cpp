// "打开所在文件夹" on Linux against stand-ins: a FileManager1 service on a
// private session bus, and, where no file manager answers, a default handler
// for folders that only records what it was asked to open.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "desktop/gtk/show_in_folder.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The argument types, an array of strings and a string, must agree with the "(as&s)" format the
// handler unpacks.
constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

// Owns org.freedesktop.FileManager1 on `bus` and records every ShowItems call.
struct StandInFileManager {
    // Filled by the handler on the thread that iterates the main context, which is also the test's
    // thread, so it needs no lock.
    std::vector<std::string> shown;
    // Registration ids for the object and the bus name. There is no destructor, so the test gives
    // both back itself before it drops the connection.
    guint object = 0;
    guint name = 0;

    // The registration keeps this object's address as the handler's user data, so the object must
    // stay where it is until it is unregistered.
    explicit StandInFileManager(GDBusConnection* bus) {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                GDBusMethodInvocation* call, gpointer self) {
                GVariantIter* uris = nullptr;
                const gchar* startup = nullptr;
                // The iterator is allocated for the caller and freed below, while the "&s" strings
                // only point into params; storing each URI as a std::string makes the copy that
                // outlives the call.
                g_variant_get(params, "(as&s)", &uris, &startup);
                for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);)
                    static_cast<StandInFileManager*>(self)->shown.push_back(uri);
                g_variant_iter_free(uris);
                // The method has no output, so the reply is empty, but it must still be sent or
                // the caller would wait until its timeout.
                g_dbus_method_invocation_return_value(call, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        // The object is registered before the name is requested, so whoever finds the name also
        // finds the object. The registration holds its own reference to the interface description,
        // which lets the node be released right after.
        object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                                   this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        name = g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                            nullptr, nullptr, nullptr);
    }
};

// Runs the call on another thread while this one serves the stand-in.
Status showWhileServing(const std::string& path) {
    // The handler runs only while this thread iterates the default main context, so a blocking
    // call made here would wait for a reply that nobody could send. The iteration does not block,
    // which lets the loop notice that the future is ready.
    auto shown = std::async(std::launch::async, [&] { return showInFileManager(path); });
    while (shown.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
    return shown.get();
}

TEST(ShowInFolder, AsksTheFileManagerToSelectTheFile) {
    TempDir dir;
    writeFile(dir / "旅行 1.jpg", "x");
    GTestDBus* testBus = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Starting the test bus also points the session bus address at it, so this must precede the
    // first request for the session connection.
    g_test_dbus_up(testBus);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    StandInFileManager manager(bus);
    // Owned once the bus has said so.
    for (int i = 0; i < 500 && !g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "GetNameOwner",
                                                            g_variant_new("(s)", "org.freedesktop.FileManager1"),
                                                            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
         ++i)
        g_main_context_iteration(nullptr, FALSE);

    auto r = showWhileServing(dir / "旅行 1.jpg");
    ASSERT_TRUE(r) << r.error().text;
    // The expected URI comes from GIO, since the name has a space and non-ASCII characters that
    // are percent-escaped; the space becomes %20.
    std::unique_ptr<GFile, void (*)(gpointer)> file(g_file_new_for_path((dir / "旅行 1.jpg").c_str()), g_object_unref);
    char* uri = g_file_get_uri(file.get());
    EXPECT_EQ(manager.shown, std::vector<std::string>{uri});
    g_free(uri);
    // The order matters: the object and name need the live connection, and g_test_dbus_down waits
    // for the shared connection to go away, so the reference is dropped first.
    g_dbus_connection_unregister_object(bus, manager.object);
    g_bus_unown_name(manager.name);
    g_object_unref(bus);
    g_test_dbus_down(testBus);
    g_object_unref(testBus);
}

TEST(ShowInFolder, WithoutAFileManagerOpensTheFolderWithItsDefaultHandler) {
    TempDir dir, home;
    ::mkdir((dir / "相册").c_str(), 0755);
    writeFile(dir / "相册/a.png", "x");
    ::mkdir((home / "applications").c_str(), 0755);
    const std::string record = home / "opened";
    // The handler writes to a .part file and renames it, so once the record exists it holds the
    // whole argument and the polling loop cannot read half of it.
    writeScript(home / "open-folder",
                "printf '%s' \"$1\" > '" + record + ".part' && mv '" + record + ".part' '" + record + "'");
    // The handler declares the folder type inode/directory, and the list written next makes it the
    // default for that type. Both are found because the data and configuration variables below
    // point at this folder.
    writeFile(home / "applications/stand-in.desktop", "[Desktop Entry]\nType=Application\nName=Stand-in\nExec=" +
                                                          home.path() + "/open-folder %u\nMimeType=inode/directory;\n");
    writeFile(home / "mimeapps.list", "[Default Applications]\ninode/directory=stand-in.desktop\n");
    // Before GIO reads any of it (each test runs in a process of its own).
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.path() + "/no-bus").c_str(), 1);
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "", 1);

    auto r = showInFileManager(dir / "相册/a.png");
    ASSERT_TRUE(r) << r.error().text;
    // The handler is a separate process that may finish after the call returns, so the record is
    // awaited for up to 500 * 10 ms, or five seconds.
    for (int i = 0; i < 500 && !exists(record); ++i) std::this_thread::sleep_for(10ms);
    // GIO hands a local folder over by its path.
    EXPECT_EQ(readFile(record), dir / "相册");
}

}  // namespace
