// The library's boxes go through the platform's message-box call: the program's
// handler shows them, a test's handler records them, and with none installed the
// text goes to standard error with the default button as the answer.
#include "platform_box.h"

#include "platform/MessageBox.h"

namespace ambrel {

int32_t PlatformMessageBox(uint32_t owner, const std::string& text, const std::string& caption, uint32_t style) {
    return ::MessageBox(owner, text.c_str(), caption.c_str(), style);
}

}  // namespace ambrel
