// The launcher installation against the fake DynamicLauncher portal: what PrepareInstall and Install
// carry, and the outcomes declined, unanswered, failed and installed.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "desktop_support.hpp"
#include "seams/dynamic_launcher.hpp"

extern "C" {
#include "nimbet-resources.h"
}

namespace nimbet::seams {
namespace {

using namespace nimbet::testing;
using desktop_entry::ProgramFacts;

// Drives DynamicLauncher against a scripted portal and reads back what reached it. A test starts
// the portal with a JSON script, builds a launcher from program facts and an icon, runs install()
// to its end through finish, and then unpacks the recorded PrepareInstall and Install arguments.
// The script fixes the reply to PrepareInstall, and the token in that reply is what Install must
// carry. The portal has to be running before install() is called, and the recorded calls are
// released by the test that fetched them.
ProgramFacts at(std::string executable, std::optional<std::string> appimage = std::nullopt) {
  return {.flatpak = false, .appimage = std::move(appimage), .executable = std::move(executable)};
}

// An installer whose icon is `icon` (shared, handed out as a new reference each time).
std::unique_ptr<DynamicLauncher> installer(ProgramFacts facts, GBytes* icon,
                                           std::chrono::milliseconds wait = 20s) {
  // The lambda holds the bare pointer without a reference of its own, so the test must keep its
  // reference until the last install() has finished. A null icon is handed on as null.
  return std::make_unique<DynamicLauncher>(
      "com.nimbetapp.Nimbet", std::move(facts), [icon] { return icon ? g_bytes_ref(icon) : nullptr; }, wait);
}

// The PNG bytes inside the serialized icon that PrepareInstall carried.
GBytes* sent_icon(GVariant* prepare) {
  // Child 2 is the variant argument after the parent window and the name. It has to be unwrapped
  // once more to reach the serialized icon that g_icon_deserialize understands.
  GVariant* wrapped = g_variant_get_child_value(prepare, 2);
  GVariant* serialized = g_variant_get_variant(wrapped);
  GIcon* icon = g_icon_deserialize(serialized);
  g_variant_unref(serialized);
  g_variant_unref(wrapped);
  // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
  // Callers check for null instead.
  EXPECT_TRUE(icon && G_IS_BYTES_ICON(icon));
  GBytes* bytes = nullptr;
  // The icon owns the bytes and is released on the next line, so an extra reference is taken here;
  // the caller must release it.
  if (icon && G_IS_BYTES_ICON(icon)) bytes = g_bytes_ref(g_bytes_icon_get_bytes(G_BYTES_ICON(icon)));
  if (icon) g_object_unref(icon);
  return bytes;
}

// The entry as the desktop must receive it: the template's twenty lines with this Exec value.
std::string expected_entry(const std::string& exec) {
  std::string entry(desktop_entry::kTemplate);
  // 6 is the length of "@EXEC@". The template must contain the marker, or replace would throw.
  entry.replace(entry.find("@EXEC@"), 6, exec);
  return entry;
}

TEST(LauncherInstall, PrepareThenInstallWithTheEntryVerbatim) {
  auto portal = start_fake_portal(R"({"launcher": {"response": 0, "results": {"token": "tok-7"}}})");
  ASSERT_TRUE(portal);
  GBytes* icon = png(512, 512);
  auto launcher = installer(at("/opt/My Apps/nimbet"), icon);
  auto result = finish(launcher->install());
  // There are two layers: result tells whether finish got an answer, and *result is the outcome or
  // error of the installation.
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, InstallResult(InstallOutcome::Installed));

  auto prepares = calls_of("PrepareInstall");
  ASSERT_EQ(prepares.size(), 1u);
  const gchar *parent = nullptr, *name = nullptr, *token = nullptr;
  GVariant* options = nullptr;
  // "&s" borrows strings from the recorded call, so they hold only until free_calls. The icon is
  // skipped with a null, and "@a{sv}" gives a new reference that is released below.
  g_variant_get(prepares[0], "(&s&sv@a{sv})", &parent, &name, nullptr, &options);
  EXPECT_STREQ(parent, "");
  EXPECT_STREQ(name, "Nimbet");
  EXPECT_EQ(g_variant_n_children(options), 1u);
  EXPECT_TRUE(g_variant_lookup(options, "handle_token", "&s", &token));
  // The token is borrowed from the options and has to be compared before they are released.
  EXPECT_STREQ(token, "nimbet_launcher_0");
  g_variant_unref(options);
  // The built-in size goes as stored, byte for byte.
  GBytes* sent = sent_icon(prepares[0]);
  ASSERT_NE(sent, nullptr);
  EXPECT_TRUE(g_bytes_equal(sent, icon));
  g_bytes_unref(sent);
  free_calls(prepares);

  auto installs = calls_of("Install");
  ASSERT_EQ(installs.size(), 1u);
  const gchar *install_token = nullptr, *id = nullptr, *entry = nullptr;
  GVariant* install_options = nullptr;
  g_variant_get(installs[0], "(&s&s&s@a{sv})", &install_token, &id, &entry, &install_options);
  EXPECT_STREQ(install_token, "tok-7");
  EXPECT_STREQ(id, "com.nimbetapp.Nimbet.desktop");
  // The path contains a blank, so the Exec value must be in quotes.
  EXPECT_EQ(std::string(entry), expected_entry("\"/opt/My Apps/nimbet\""));
  EXPECT_EQ(std::count(entry, entry + strlen(entry), '\n'), 20);
  EXPECT_EQ(g_variant_n_children(install_options), 0u);
  g_variant_unref(install_options);
  free_calls(installs);
  g_bytes_unref(icon);
}

TEST(LauncherInstall, ExecByProgramAndALargeIconScaledToFit) {
  auto portal = start_fake_portal(R"({"launcher": {"response": 0, "results": {"token": "t"}}})");
  ASSERT_TRUE(portal);
  GBytes* wide = png(1024, 512);
  struct Case {
    ProgramFacts facts;
    const char* exec;
  };
  // A "%" starts a field code in Exec, so it is doubled. The single backslash in the second path
  // ends up as four: quoting the argument doubles it, and escaping the value as a desktop-entry
  // string doubles it again. For an AppImage the entry must name the AppImage file, not the
  // program inside its temporary mount.
  const Case cases[] = {
      {at("/opt/100%/nimbet"), "/opt/100%%/nimbet"},
      {at("/a b\\c"), "\"/a b\\\\\\\\c\""},
      {at("/tmp/.mount_x/usr/bin/nimbet", "/home/u/Nimbet.AppImage"), "/home/u/Nimbet.AppImage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exec);
    auto launcher = installer(c.facts, wide);
    auto result = finish(launcher->install());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, InstallResult(InstallOutcome::Installed));
    auto installs = calls_of("Install");
    ASSERT_FALSE(installs.empty());
    const gchar* entry = nullptr;
    // One portal serves the whole loop and its record grows with each install, so the last call is
    // the current case's.
    g_variant_get_child(installs.back(), 2, "&s", &entry);
    EXPECT_EQ(std::string(entry), expected_entry(c.exec));
    free_calls(installs);
  }
  auto prepares = calls_of("PrepareInstall");
  ASSERT_FALSE(prepares.empty());
  GBytes* sent = sent_icon(prepares.back());
  ASSERT_NE(sent, nullptr);
  // 1024x512 is halved to fit into 512x512, which keeps the proportions and gives 512x256.
  EXPECT_EQ(size_of(sent), (std::pair{512, 256}));
  g_bytes_unref(sent);
  free_calls(prepares);
  g_bytes_unref(wide);
}

TEST(LauncherInstall, OutcomesAndFailures) {
  // GDBus puts the remote error's name in front of its message, so the scripted text comes back
  // with this prefix.
  constexpr auto kFailed = "GDBus.Error:org.freedesktop.DBus.Error.Failed: ";
  struct Case {
    const char* name;
    const char* script;
    InstallResult expected;
    bool installs;  // whether Install was called
    bool warned;    // "the dynamic launcher portal did not install an entry ({})"
  };
  // A token counts only with response 0: "other end" brings one along and is still declined.
  // Response 0 without a string token is declined too, as Install would have nothing to present.
  // Just the two rows with D-Bus errors warn, and "install refused" is the one row where Install
  // is reached.
  const Case cases[] = {
      {"cancelled", R"({"response": 1})", InstallOutcome::Declined, false, false},
      {"other end", R"({"response": 2, "results": {"token": "t"}})", InstallOutcome::Declined, false, false},
      {"no token", R"({"response": 0})", InstallOutcome::Declined, false, false},
      {"token not a string", R"({"response": 0, "results": {"token": true}})", InstallOutcome::Declined,
       false, false},
      {"unanswered", R"({"silent": true})", InstallOutcome::Unanswered, false, false},
      {"prepare refused", R"({"error": "no launcher"})",
       std::unexpected(std::string(kFailed) + "no launcher"), false, true},
      {"install refused", R"({"response": 0, "results": {"token": "t"}, "install_error": "bad entry"})",
       std::unexpected(std::string(kFailed) + "bad entry"), true, true},
  };
  GBytes* icon = png(64, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new portal per case, so the calls counted below belong to this case.
    auto portal = start_fake_portal(std::string(R"({"launcher": )") + c.script + "}");
    ASSERT_TRUE(portal);
    LogCapture log;
    // The short wait lets the "unanswered" case end after 500 ms instead of the helper's 20 s.
    auto launcher = installer(at("/usr/bin/nimbet"), icon, 500ms);
    auto result = finish(launcher->install());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.expected);
    auto installs = calls_of("Install");
    EXPECT_EQ(installs.size(), c.installs ? 1u : 0u);
    free_calls(installs);
    auto warnings = log.at(G_LOG_LEVEL_WARNING);
    if (c.warned) {
      ASSERT_EQ(warnings.size(), 1u);
      // error() may be read here because both rows with warned set hold an error; on a row holding
      // an outcome it would be undefined.
      EXPECT_EQ(warnings[0],
                "the dynamic launcher portal did not install an entry (" + c.expected.error() + ")");
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
  g_bytes_unref(icon);
}

TEST(LauncherInstall, TheBuiltInIconGoesAsStored) {
  auto portal = start_fake_portal(R"({"launcher": {"response": 0, "results": {"token": "t"}}})");
  ASSERT_TRUE(portal);
  // Must come before resource_icon and install(), which both look the icon up in the registered
  // bundle.
  nimbet_register_resource();
  GBytes* stored = DynamicLauncher::resource_icon();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(size_of(stored), (std::pair{512, 512}));
  // No icon source is passed, so the launcher falls back to the built-in one.
  DynamicLauncher launcher("com.nimbetapp.Nimbet", at("/usr/bin/nimbet"));
  auto result = finish(launcher.install());
  // Done as soon as the install has ended, because the next test counts on the built-in icon being
  // absent.
  nimbet_unregister_resource();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, InstallResult(InstallOutcome::Installed));
  auto prepares = calls_of("PrepareInstall");
  ASSERT_EQ(prepares.size(), 1u);
  GBytes* sent = sent_icon(prepares[0]);
  ASSERT_NE(sent, nullptr);
  EXPECT_TRUE(g_bytes_equal(sent, stored));
  g_bytes_unref(sent);
  free_calls(prepares);
  g_bytes_unref(stored);
}

TEST(LauncherInstall, NothingIsAskedWithoutAProgramOrAnIcon) {
  auto portal = start_fake_portal(R"({"launcher": {"response": 0, "results": {"token": "t"}}})");
  ASSERT_TRUE(portal);
  GBytes* icon = png(64, 64);
  // "\xe9" is é in Latin-1 and not valid UTF-8, so the path can't be written into a desktop entry.
  auto unnamed = installer(at("/opt/caf\xe9/nimbet"), icon);
  auto result = finish(unnamed->install());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, InstallResult(std::unexpected("this build cannot name the file that would start it")));

  // The resource bundle is not registered here: the built-in icon is missing.
  DynamicLauncher without_icon("com.nimbetapp.Nimbet", at("/usr/bin/nimbet"));
  result = finish(without_icon.install());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, InstallResult(std::unexpected("the app icon is not in this binary's resources")));
  // An icon that is there but can't be decoded gives the same error as a missing one.
  GBytes* junk = g_bytes_new_static("not a png", 9);
  auto undecodable = installer(at("/usr/bin/nimbet"), junk);
  result = finish(undecodable->install());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, InstallResult(std::unexpected("the app icon is not in this binary's resources")));
  g_bytes_unref(junk);

  // Checked once after all three attempts: the program and the icon must both be settled before
  // the portal is called at all, so the user never sees a dialog that could not lead to an entry.
  auto calls = fake_portal_calls();
  EXPECT_TRUE(calls.empty());
  free_portal_calls(calls);
  g_bytes_unref(icon);
}

}  // namespace
}  // namespace nimbet::seams
