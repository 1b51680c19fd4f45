// Number, id and paper-size converters, and the diagnostic programs' names.
#include "Ambrel32.h"
#include "string_table.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

void Put(const std::string& text, char* buffer) {
    if (buffer) ambrel_detail::CopyCut(text.c_str(), buffer, AMBREL_TEXT_SIZE);
}

}  // namespace

extern "C" {

AMBREL_API int32_t GetIdString(uint32_t first, uint32_t second, uint32_t third, char* buffer) {
    char text[64];
    std::snprintf(text, sizeof text, "%02lu-%03lu-%02lu", static_cast<unsigned long>(first),
                  static_cast<unsigned long>(second), static_cast<unsigned long>(third));
    Put(text, buffer);
    return 0;
}

// One decimal, rounded half away from zero; a zero tenth is left out ("3.").
// Any value below zero gets the sign, so -0.04 reads "-0.".
AMBREL_API int32_t FloatToString(double value, char* buffer) {
    if (!std::isfinite(value)) {
        Put(std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"), buffer);
        return 0;
    }
    double tenths = std::round(std::fabs(value) * 10.0);
    double whole = std::floor(tenths / 10.0);
    int digit = int(tenths - whole * 10.0);
    char text[400];
    std::snprintf(text, sizeof text, "%s%.0f.", value < 0 ? "-" : "", whole);
    std::string out = text;
    if (digit != 0) out += char('0' + digit);
    Put(out, buffer);
    return 0;
}

AMBREL_API uint32_t GetSizeFromPaperSelection(int32_t selection) {
    static constexpr uint32_t kSizes[][2] = {{279, 216}, {216, 356}, {279, 432}, {297, 420}, {297, 210}};
    if (selection < 1 || selection > 5) return 0;
    return kSizes[selection - 1][0] << 16 | kSizes[selection - 1][1];
}

AMBREL_API void GetDiagnosticName(int32_t programId, char* buffer) { Put(ambrel::DiagnosticName(programId), buffer); }

AMBREL_API void GetPreftoolName(char* buffer) { Put(ambrel::DiagnosticName(74), buffer); }

AMBREL_API int32_t SetModuleId2String(uint32_t moduleId, char* buffer) {
    char text[32];
    std::snprintf(text, sizeof text, "%u,%u", moduleId & 0xFFFFu, moduleId >> 16);
    Put(text, buffer);
    return 0;
}

// No class objects: the component entries answer as an empty component does.
AMBREL_API int32_t DllGetClassObject(const void*, const void*, void** object) {
    if (object) *object = nullptr;
    return int32_t(0x80040111u);  // CLASS_E_CLASSNOTAVAILABLE
}

// S_FALSE: the library is never unloaded (its launcher's threads outlive every call).
AMBREL_API int32_t DllCanUnloadNow(void) { return 1; }

AMBREL_API int32_t DllRegisterServer(void) { return 0; }

}  // extern "C"
