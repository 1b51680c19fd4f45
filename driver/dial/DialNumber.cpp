#include "DialNumber.h"

#include <cstring>

namespace corbel {

bool IsDialableNumber(const std::string& number) {
    for (char c : number) {
        if (c == '\0') return false;  // strchr would find the terminator
        if ((c >= '0' && c <= '9') || std::strchr("*#,!@()- WwPpTt", c) != nullptr) continue;
        return false;
    }
    return true;
}

}  // namespace corbel
