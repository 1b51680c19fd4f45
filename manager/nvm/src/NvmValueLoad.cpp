#include "nvm/NvmValueLoad.h"

#include <algorithm>

#include "nvm/NvmCsvFile.h"
#include "platform/text_file.h"

namespace nvm {

namespace {

constexpr const char* kDefaultName = "DefaultServiceName";
constexpr uint32_t kNameSize = 260;

int32_t Decimal(const std::string& text) {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

NvmValueLoad::NvmValueLoad(HWND owner, std::uintptr_t guardTimer, NvmLoaderCalls& engineCalls, NvmLocationCalls& calls)
    : calls_(calls), engine_(std::make_unique<CNvmLoader>(owner, guardTimer, engineCalls)) {}

NvmValueLoad::~NvmValueLoad() { engine_.reset(); }

void NvmValueLoad::ReadServiceNames(const std::string& path) {
    const char* section = "NVM Services";
    const int32_t total = Decimal(calls_.ProfileString(section, "Total", "0", kNameSize, path.c_str()));
    for (int32_t i = 0; i < total; ++i) {
        const std::string key = std::to_string(i);
        std::string name = calls_.ProfileString(section, key.c_str(), kDefaultName, kNameSize, path.c_str());
        if (name == kDefaultName) continue;
        if (std::find(names_.begin(), names_.end(), name) != names_.end()) continue;
        names_.push_back(std::move(name));
    }
}

void NvmValueLoad::Load(HWND replyWindow, UINT replyMessage) {
    const std::string path = calls_.ProfileString("PATHSET", "csvPath", "c:\\", kNameSize, nullptr) + "nvmx.csv";
    ReadServiceNames(path);
    const int32_t moduleCount = calls_.ServiceNumberOfModules(kMarkingService);
    const orvelxdr::ModuleSeq* modules = calls_.ServiceModuleSeq(kMarkingService);

    std::unique_ptr<CNvmCsvFile> reader;
    try {
        reader = std::make_unique<CNvmCsvFile>(path);
    } catch (const platform::FileError&) {
        calls_.MessageBox("Error Opening File\n" + path);
    }
    if (reader) {
        for (const std::string& name : names_) {
            if (name == "MARKSERVICE")
                reader->LoadService(name, modules, moduleCount);
            else
                reader->LoadService(name, nullptr, 0);
        }
    }
    // The engine takes the new reader (none: the empty list) before the old one goes.
    engine_->Start(replyWindow, replyMessage, reader.get());
    reader_ = std::move(reader);
}

}  // namespace nvm
