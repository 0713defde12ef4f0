// The launcher's desktop entry: the Exec table, the twenty lines, the program, and the icon.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <sstream>

#include "desktop_support.hpp"
#include "seams/desktop_entry.hpp"

namespace nimbet::seams::desktop_entry {
namespace {

using nimbet::testing::png;
using nimbet::testing::size_of;

// Two layers apply in order: quoting for Exec, then the escapes of a desktop-entry string. For a
// dollar sign, quoting puts one backslash before it and the string escape turns that into two. A
// percent sign is doubled but needs no quotes, while a space, a tab or a tilde brings quotes
// around the whole path.
TEST(DesktopEntryExec, ReservedCharactersQuoteAndStringEscapesFollow) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/nimbet", "/usr/bin/nimbet"},
      {"/opt/My Apps/nimbet", "\"/opt/My Apps/nimbet\""},
      {"/opt/100%/nimbet", "/opt/100%%/nimbet"},
      {"/a b\\c", "\"/a b\\\\\\\\c\""},  // quoting doubles the backslash, the string escape doubles both
      {"/opt/$x`y\"z", "\"/opt/\\\\$x\\\\`y\\\\\"z\""},
      {"/opt/tab\tx", "\"/opt/tab\\tx\""},
      {"/opt/cr\rx", "\"/opt/cr\\rx\""},
      {"/opt/~me/nimbet", "\"/opt/~me/nimbet\""},
  };
  // The path is streamed so that a failure names its row of the table.
  for (const Case& c : cases) EXPECT_EQ(exec_value(c.path), c.exec) << c.path;
}

TEST(DesktopEntryText, TwentyLinesWithExecAndTheIdOnlyWhereTheTemplateHasIt) {
  std::string text = entry_text("com.nimbetapp.Nimbet", "\"/opt/My Apps/nimbet\"");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 20u);
  // getline drops line ends, so only the whole text can show that the last line is terminated.
  EXPECT_TRUE(text.ends_with("X-GNOME-UsesNotifications=true\n"));
  EXPECT_EQ(lines[0], "[Desktop Entry]");
  EXPECT_EQ(lines[8], "Exec=\"/opt/My Apps/nimbet\"");
  EXPECT_EQ(lines[9], "Icon=com.nimbetapp.Nimbet");
  EXPECT_EQ(lines[15], "# window carries through _GTK_APPLICATION_ID and through the Wayland app id —");
  EXPECT_EQ(lines[17], "StartupWMClass=nimbet");

  std::string other = entry_text("org.example.Devel", "x");
  // With another id the StartupWMClass line is left out altogether, while Icon follows the id.
  EXPECT_EQ(other.find("StartupWMClass="), std::string::npos);
  EXPECT_NE(other.find("Icon=org.example.Devel\n"), std::string::npos);
  EXPECT_TRUE(other.ends_with("X-GNOME-UsesNotifications=true\n"));
}

// The first argument is the AppImage path and wins when set; null and empty both fall through to
// the executable. The byte e9 followed by a slash is not valid UTF-8, so such a path gives no
// program.
TEST(DesktopEntryProgram, AppImageFirstThenAUtf8Executable) {
  EXPECT_EQ(program("/home/u/Nimbet.AppImage", "/tmp/.mount_x/usr/bin/nimbet"), "/home/u/Nimbet.AppImage");
  EXPECT_EQ(program("", "/usr/bin/nimbet"), "/usr/bin/nimbet");
  EXPECT_EQ(program(nullptr, "/usr/bin/nimbet"), "/usr/bin/nimbet");
  EXPECT_EQ(program(nullptr, "/opt/caf\xe9/nimbet"), std::nullopt);
  EXPECT_EQ(program(nullptr, ""), std::nullopt);
  // A file the program inside a mounted image would not be: an unusable APPIMAGE names nothing.
  EXPECT_EQ(program("/home/caf\xe9/Nimbet.AppImage", "/tmp/.mount_x/usr/bin/nimbet"), std::nullopt);
}

TEST(DesktopEntryIcon, LargeIconsScaleToFitAndSmallOnesGoAsStored) {
  // Twice the 512 limit in width, so both sides are halved: 1024 x 512 becomes 512 x 256.
  GBytes* wide = png(1024, 512);
  auto scaled = icon_png(wide);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(size_of(*scaled), (std::pair{512, 256}));
  // The result carries a reference of its own, released apart from the input's.
  g_bytes_unref(*scaled);

  GBytes* odd = png(700, 333);  // 333 * 512 / 700 = 243.57: rounded to 244
  auto odd_scaled = icon_png(odd);
  ASSERT_TRUE(odd_scaled);
  EXPECT_EQ(size_of(*odd_scaled), (std::pair{512, 244}));
  g_bytes_unref(*odd_scaled);

  // Exactly at the limit counts as small. Comparing bytes, not just the size, shows that the image
  // was not encoded again.
  GBytes* square = png(512, 512);
  auto same = icon_png(square);
  ASSERT_TRUE(same);
  EXPECT_TRUE(g_bytes_equal(*same, square));
  g_bytes_unref(*same);

  // Unreadable data and a null icon give the same error.
  GBytes* junk = g_bytes_new_static("not a png", 9);
  EXPECT_EQ(icon_png(junk).error(), "the app icon is not in this binary's resources");
  EXPECT_EQ(icon_png(nullptr).error(), "the app icon is not in this binary's resources");
  for (GBytes* b : {wide, odd, square, junk}) g_bytes_unref(b);
}

}  // namespace
}  // namespace nimbet::seams::desktop_entry
