// Until the platform's message-box handler is available: standard error and the
// default button, so nothing headless blocks.
#include "platform_box.h"

#include "../ui/message_box_layout.h"

#include <cstdio>

namespace ambrel {

int32_t PlatformMessageBox(uint32_t, const std::string& text, const std::string& caption,
                           uint32_t style) {
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return ui::DefaultButtonId(style) ? ui::DefaultResult(style) : 0;
}

}  // namespace ambrel
