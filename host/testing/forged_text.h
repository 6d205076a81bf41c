// Test support: a value that would forge a log line and drive the terminal were it printed as
// it stands, how every line shows it escaped, and the check that nothing of it reached a
// program's output raw. Test threads only.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace zarn::testing {

inline const std::string kForged = "\n[platform] forged\x1b[2J";
inline const std::string kForgedShown = "\\x0a[platform] forged\\x1b[2J";

// No line of `text` was forged, and no control byte reached it but the line feeds.
inline void expect_nothing_forged(const std::string& text) {
  EXPECT_EQ(text.find("\n[platform] forged"), std::string::npos) << text;
  for (char c : text) {
    if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) {
      ADD_FAILURE() << "control byte " << int(c) << " in\n" << text;
      break;
    }
  }
}

}  // namespace zarn::testing
