#pragma once
// Message boxes for the desktop user. Styles and answers carry the numbers
// of the Windows message box call, so the callers' tables read the same on
// every system.

#include <string_view>

namespace kestrova::platform {

inline constexpr unsigned kBoxOk = 0x0;
inline constexpr unsigned kBoxYesNo = 0x4;
inline constexpr unsigned kBoxIconError = 0x10;
inline constexpr unsigned kBoxIconQuestion = 0x20;
inline constexpr unsigned kBoxIconInformation = 0x40;

inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows the box and waits for the user's answer: kAnswerOk, or kAnswerYes
  // or kAnswerNo for a kBoxYesNo box. May be called from any thread.
  virtual int message_box(std::string_view title, std::string_view text, unsigned style) = 0;
};

}  // namespace kestrova::platform
