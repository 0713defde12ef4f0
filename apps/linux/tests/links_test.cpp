// Tables for link recognition: which addresses count as links and how they split for display.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ui/links.hpp"

namespace nimbet::ui {
namespace {

using std::nullopt;
using Text = std::optional<std::string>;

TEST(Links, WhatCountsAsALink) {
  struct Case {
    const char* text;
    bool link;
  };
  const Case cases[] = {
      {"https://example.test/p", true},
      {"mailto:x@y", true},
      {"svn+ssh://h/r", true},
      {"a.b-c:rest", true},
      {"x:", true},
      {"", false},
      {"no colon", false},
      {":nothing", false},
      {"1http://h", false},
      {"ht_tp://h", false},
      {"h\xc3\xa9://h", false},  // a non-ASCII letter in the scheme
      {" https://h", false},
      {"https://h/a b", false},
      {"https://h/\n", false},
      {"https://h/\x0b", false},
      {"https://h/\xc2\x85", false},      // U+0085
      {"https://h/\xc2\xa0", false},      // U+00A0
      {"https://h/\xe3\x80\x80", false},  // U+3000
      {"https://h/\xe2\x80\x8e", false},  // LRM, a format character
      {"https://h/\xe2\x81\xa8x\xe2\x81\xa9", false},  // FSI ... PDI
      {"https://h/\x7f", false},                        // DEL, a control character
  };
  for (const auto& c : cases) EXPECT_EQ(is_link(c.text), c.link) << c.text;
}

TEST(Links, PartsAndHost) {
  std::string too_long_label;  // 70 letters "é": longer than a DNS label may be
  for (int i = 0; i < 70; ++i) too_long_label += "\xc3\xa9";
  struct Case {
    Text text;
    std::optional<LinkParts> parts;
    Text host;
  };
  const Case cases[] = {
      {nullopt, nullopt, nullopt},
      {"a b", nullopt, nullopt},
      {"https://a@b@evil.example/p?x", LinkParts{"https://a@b@evil.example/p?x", "evil.example", "/p?x"},
       "evil.example"},
      {"https://h.example", LinkParts{"https://h.example", "h.example", nullopt}, "h.example"},
      {"https://h.example/", LinkParts{"https://h.example/", "h.example", nullopt}, "h.example"},
      {"https://h.example/x", LinkParts{"https://h.example/x", "h.example", "/x"}, "h.example"},
      {"https://h.example?q=1", LinkParts{"https://h.example?q=1", "h.example", "?q=1"}, "h.example"},
      {"https://h.example#top", LinkParts{"https://h.example#top", "h.example", "#top"}, "h.example"},
      {"https://h.example\\x", LinkParts{"https://h.example\\x", "h.example", "\\x"}, "h.example"},
      {"https://h.example/p@q", LinkParts{"https://h.example/p@q", "h.example", "/p@q"}, "h.example"},
      {"mailto:x@y", LinkParts{"mailto:x@y", "mailto:x@y", nullopt}, nullopt},
      {"tel:+1-555", LinkParts{"tel:+1-555", "tel:+1-555", nullopt}, nullopt},
      {"x:", LinkParts{"x:", "x:", nullopt}, nullopt},
      {"file:///etc/passwd", LinkParts{"file:///etc/passwd", "file:///etc/passwd", nullopt}, nullopt},
      {"https://user@/p", LinkParts{"https://user@/p", "https://user@/p", nullopt}, nullopt},
      // A host in another script shows in its ASCII form: a Cyrillic "а" is no Latin "a".
      {"https://\xd0\xb0pple.com/login", LinkParts{"https://\xd0\xb0pple.com/login", "xn--pple-43d.com", "/login"},
       "xn--pple-43d.com"},
      {"https://u@B\xc3\xbc" "cher.example:8443", LinkParts{"https://u@B\xc3\xbc" "cher.example:8443",
                                                         "xn--bcher-kva.example:8443", nullopt},
       "xn--bcher-kva.example:8443"},
      {"https://" + too_long_label + ".com/", nullopt, nullopt},  // a host with no ASCII form
      // Recognised, but no link that opens: the row shows no host either.
      {"smb://host/share", LinkParts{"smb://host/share", "host", "/share"}, nullopt},
      {"ftp://h.example/f", LinkParts{"ftp://h.example/f", "h.example", "/f"}, nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    EXPECT_EQ(link_parts(c.text), c.parts);
    EXPECT_EQ(link_host(c.text), c.host);
    // The row's host and the detail's card follow one rule.
    const auto offered = offered_link(c.text);
    EXPECT_EQ(offered ? std::optional(offered->host) : nullopt, c.host);
  }
}

TEST(Links, SplitAuthority) {
  using Split = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(split_authority("https://h/p"), (Split{{"h", "/p"}}));
  EXPECT_EQ(split_authority("https://h"), (Split{{"h", ""}}));
  EXPECT_EQ(split_authority("https:///p"), (Split{{"", "/p"}}));
  EXPECT_EQ(split_authority("mailto:x@y"), Split{});
  EXPECT_EQ(split_authority("https:/h"), Split{});
}

}  // namespace
}  // namespace nimbet::ui
