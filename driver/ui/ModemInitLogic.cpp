/*
 * Loads the modem type names and the five MODEM settings, lets the dialog edit them through
 * fields(), and writes them back. Open() has to come before Save(), which would otherwise store
 * empty texts.
 */
#include "ModemInitLogic.h"

#include <platform/MessageBox.h>
#include <platform/paths.h>

#include <fstream>
#include <iterator>

#include "Settings.h"

namespace corbel::ui {

std::vector<std::string> ReadModemTypes(const std::string& path) {
    std::vector<std::string> types;
    std::ifstream file(path, std::ios::binary);
    if (!file) return types;
    bool inName = false;
    std::string name;
    for (std::istreambuf_iterator<char> it(file), end; it != end; ++it) {
        const char c = *it;
        if (!inName) {
            if (c == '[') {
                inName = true;
                name.clear();
            }
        } else if (c == ']') {
            if (name.size() <= kMaxModemTypeName) types.push_back(name);
            inName = false;
        } else if (c == '\r' || c == '\n') {
            // A line end before ']' drops the name: "[Abc" and a newline add nothing, and the next
            // '[' starts afresh. A '[' inside an open name is kept as part of it.
            inName = false;
        } else {
            name += c;
        }
    }
    return types;
}

void ModemInitLogic::Open() {
    types_ = ReadModemTypes(platform::SuiteDirectory() + "/" + kModemTypeFile);
    fields_.prefix = SettingText("MODEM", "DialPrefix", "ATDT");
    fields_.suffix = SettingText("MODEM", "DialSuffix", "^M");
    fields_.hangUp = SettingText("MODEM", "HangUp", "ATH0^M");
    fields_.init = SettingText("MODEM", "InitString", "");
    fields_.modemType = SettingText("MODEM", "Modem Type", "Standard");
}

int ModemInitLogic::selectedType() const {
    for (std::size_t k = 0; k < types_.size(); ++k)
        if (types_[k] == fields_.modemType) return static_cast<int>(k);
    return -1;
}

bool ModemInitLogic::Save() {
    // With & instead of && all five writes run, so one refused value does not keep the others from
    // being stored. A false result can therefore mean a partly saved set.
    const bool ok =
        WriteSetting("MODEM", "DialPrefix", fields_.prefix) & WriteSetting("MODEM", "DialSuffix", fields_.suffix) &
        WriteSetting("MODEM", "HangUp", fields_.hangUp) & WriteSetting("MODEM", "Modem Type", fields_.modemType) &
        WriteSetting("MODEM", "InitString", fields_.init);
    if (!ok)
        MessageBox(0, "A modem setting could not be saved:\nline breaks are not allowed in a setting.", "Corbelink",
                   MB_OK | MB_ICONEXCLAMATION);
    return ok;
}

}  // namespace corbel::ui
