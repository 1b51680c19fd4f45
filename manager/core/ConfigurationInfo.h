#pragma once
// The machine configuration model: what the configuration read learnt of the machine (its
// platforms, services and modules, the machine-wide values and the platform version), from
// which every client's configuration query is answered without asking the machine again.
//
// On Windows these were framework objects with run-time class records; here they are plain
// classes, never serialised. A list that was never added to is "no list yet", which the
// queries tell apart from an empty list.
//
// The rule it keeps: the model is not locked itself. The one current model lives in a
// MachineModel, and every look-up and every change runs under the manager lock; a look-up
// copies what it answers before the lock is released.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvelXdr.hpp"

namespace trellan {

using orvelxdr::MarkSAKOSettingsUnion;
using orvelxdr::ModuleEntry;
using orvelxdr::ModuleId;
using orvelxdr::PlatformVersionStruct;

inline bool SameModule(const ModuleId& a, const ModuleId& b) {
    return a.u16Value == b.u16Value && a.u16Value2 == b.u16Value2;
}

// A decoded PlatformVersionStruct owned as a deep copy (its version-attribute arm points to
// blocks of the coder's allocator); copies are deep too.
class OwnedPlatformVersion {
public:
    OwnedPlatformVersion() = default;
    explicit OwnedPlatformVersion(const PlatformVersionStruct& from) { CopyFrom(from); }
    OwnedPlatformVersion(const OwnedPlatformVersion& other) { CopyFrom(other.value_); }
    OwnedPlatformVersion& operator=(const OwnedPlatformVersion& other);
    ~OwnedPlatformVersion();
    const PlatformVersionStruct& Get() const { return value_; }

private:
    void CopyFrom(const PlatformVersionStruct& from);
    PlatformVersionStruct value_{};
};

class PlatformConfig {
public:
    explicit PlatformConfig(std::uint32_t id) : platformId(id) {}
    std::uint32_t platformId = 0;
};

class ServiceConfig {
public:
    explicit ServiceConfig(std::uint32_t id) : serviceId(id) {}
    std::uint32_t serviceId = 0;
    std::vector<ModuleEntry> moduleSeq;              // empty until set
    std::vector<MarkSAKOSettingsUnion> settingsSeq;  // empty until set
};

class ModuleConfig {
public:
    ModuleConfig(std::uint32_t service, ModuleId id, std::uint32_t kind)
        : serviceId(service), moduleId(id), moduleKind(kind) {}
    std::uint32_t serviceId = 0;
    ModuleId moduleId{};
    std::uint32_t moduleKind = 0;
    std::optional<std::string> serialNumber;  // none until set
    std::uint8_t trayCount = 0, cruCount = 0, binCount = 0;
    std::uint16_t nvmIndexCount = 0, tagCount = 0;
    std::vector<std::uint16_t> tagSequence;
    std::uint16_t componentCount = 0;  // nothing sets it
};

class CConfigurationInfo {
public:
    // Filling: 1 done, 0 when the list or record it needs is missing.
    int AddPlatform(std::uint32_t platformId);
    int AddService(std::uint32_t serviceId);
    int AddModule(std::uint32_t serviceId, ModuleId moduleId, std::uint32_t kind);  // 0 without a service list
    int SetModuleSeq(std::uint32_t serviceId, const ModuleEntry* items, std::size_t count);
    int SetSettingsSeq(std::uint32_t serviceId, const MarkSAKOSettingsUnion* items, std::size_t count);
    int SetModuleSerialNumber(std::uint32_t serviceId, ModuleId id, const std::string& text);  // "" keeps the old one
    int SetModuleTrayCount(std::uint32_t serviceId, ModuleId id, std::uint8_t n);
    int SetModuleCruCount(std::uint32_t serviceId, ModuleId id, std::uint8_t n);
    int SetModuleBinCount(std::uint32_t serviceId, ModuleId id, std::uint8_t n);
    int SetModuleNvmIndexCount(std::uint32_t serviceId, ModuleId id, std::uint16_t n);
    int SetModuleTagCount(std::uint32_t serviceId, ModuleId id, std::uint16_t n);
    int SetModuleTagSequence(std::uint32_t serviceId, ModuleId id, const std::uint16_t* tags, std::size_t count);
    int SetPlatformVersion(std::uint32_t kind, const PlatformVersionStruct& version);  // kinds 0 to 3

    // Look-ups: the first record in list order with that key; null when there is none.
    const ServiceConfig* FindService(std::uint32_t serviceId) const;
    const ModuleConfig* FindModule(std::uint32_t serviceId, ModuleId id) const;

    std::size_t ServiceCount() const { return services_ ? services_->size() : 0; }
    std::size_t ModuleCount(std::uint32_t serviceId) const;
    // The module id of the first element of that kind in service 4's module sequence (the
    // last with the flag); 0 when none.
    ModuleId MarkingModuleId(std::uint32_t kind, bool last) const;
    bool ModuleInConfiguration(std::uint32_t serviceId, std::uint32_t kind) const;
    bool PlatformInConfiguration(std::uint32_t platformId) const;
    bool ScannerInConfiguration() const;
    // Platform 0's version (kind 0), none for any other platform or while it is not set.
    const OwnedPlatformVersion* PlatformVersion(std::uint32_t platformId) const;

    // The id lists, built from the records on the first query and kept. None, and nothing
    // kept, while the list of records does not exist.
    const std::vector<std::uint32_t>* PlatformIdList();
    const std::vector<std::uint32_t>* ServiceIdList();

    bool HasPlatforms() const { return platforms_.has_value(); }
    bool HasServices() const { return services_.has_value(); }
    bool HasModules() const { return modules_.has_value(); }

    // The machine-wide values, written directly.
    std::uint32_t productConfiguration = 0;  // attribute 141
    std::uint32_t systemConfiguration = 0;   // attribute 299
    std::uint32_t marketRegion = 0;          // attribute 142
    std::string systemSerialNumber;          // attribute 136
    std::uint32_t iot55ppm = 0;              // attribute 488

private:
    ModuleConfig* Module(std::uint32_t serviceId, ModuleId id);
    ServiceConfig* Service(std::uint32_t serviceId);

    std::optional<std::vector<PlatformConfig>> platforms_;
    std::optional<std::vector<ServiceConfig>> services_;
    std::optional<std::vector<ModuleConfig>> modules_;
    std::optional<std::vector<std::uint32_t>> platformIds_, serviceIds_;
    std::array<std::optional<OwnedPlatformVersion>, 4> versions_;
};

// The one current model and its replacement at the start of every read. Every access holds
// the manager lock (With takes it).
class MachineModel {
public:
    // A new empty model in place of the old one.
    void Replace();
    // Drops the model (the manager before its first read).
    void Clear();
    // f(CConfigurationInfo*), null while there is no model, under the manager lock.
    template <class F>
    auto With(F&& f);

private:
    std::unique_ptr<CConfigurationInfo> current_;
};

// The text of a value in syscfg.xlt: the file is PATHSET csvPath followed by "syscfg.xlt",
// the key the value in decimal; "Unknown" when the file, section or key is missing; at most
// 260 characters.
std::string SysCfgText(const std::string& section, std::uint32_t value);
// The same on a file named in full (for tests and for callers that already have the path).
std::string SysCfgTextIn(const std::string& file, const std::string& section, std::uint32_t value);

}  // namespace trellan

#include "ManagerLock.h"

namespace trellan {

template <class F>
auto MachineModel::With(F&& f) {
    ManagerLock::Hold hold;
    return f(current_.get());
}

}  // namespace trellan
