// Fixtures of the tray dialogs' tests: a TrayCalls that records what the dialogs ask and
// answers the configuration queries from its fields, a syscfg.xlt look-up from a table, and the
// tray answers the Stand Alone machine gives.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TrayCalls.h"
#include "TrayInfo.h"

namespace trellan::test {

// Stands in for the tray client and its data, so the dialogs' logic can run without a machine.
// Each request that acts becomes one line of text, which Take hands over and clears; the module,
// tray and system configuration queries are answered from public fields that a test fills before
// the read starts. No request produces an answer: the test builds one with TrayAnswer and sends it
// to the dialog's window itself. TableSysCfg supplies the texts that ids are turned into.
class RecordingTrayCalls : public TrayCalls {
public:
    // Recorded although it is a query, because "ModuleSeq 4" marks where each read begins. The
    // list is returned by value, so a test may change modules between reads.
    std::vector<orvelxdr::ModuleEntry> SELVANECfgGetServiceModuleSeq(std::uint32_t service) override {
        Add("ModuleSeq " + std::to_string(service));
        return modules;
    }
    // A module without an entry has 0 trays, the same as one entered with 0.
    std::int32_t DIAGCfgGetModuleNumberOfTrays(std::uint32_t, orvelxdr::ModuleId m) override {
        auto it = trays.find(Key(m));
        return it == trays.end() ? 0 : it->second;
    }
    // Modules are compared through Key; the first match gives the kind, and an unlisted module
    // gives 0.
    std::uint32_t DIAGCfgGetModuleType(std::uint32_t, orvelxdr::ModuleId m) override {
        for (const auto& e : modules)
            if (Key(e.moduleId) == Key(m)) return e.moduleKind;
        return 0;
    }
    std::int32_t SELVANECfgGetSystemCfg() override { return systemCfg; }
    // Writes the attribute ids in the order asked, as in "TrayLOA 1124 {0,1,2} 110 125 61", so a
    // changed order fails a comparison too. The window is left out of the line.
    BOOL SELVANEPeTrayLOAValues(HWND, UINT message, const orvelxdr::MarkTrayLOAParameters& r) override {
        std::string ids;
        for (std::uint32_t i = 0; i < r.attributeSeq.count; ++i) ids += " " + std::to_string(r.attributeSeq.items[i]);
        Add("TrayLOA " + std::to_string(message) + " " + Tray(r.trayId) + ids);
        return TRUE;
    }
    BOOL SELVANEPeTraySOAValues(HWND, UINT message, const orvelxdr::MarkTraySOAParameters& r) override {
        std::string line = "TraySOA " + std::to_string(message) + " " + Tray(r.trayId);
        for (std::uint32_t i = 0; i < r.markTrayAVPSeq.count; ++i) {
            const orvelxdr::MarkTrayUnion& a = r.markTrayAVPSeq.items[i];
            line += " " + std::to_string(a.attributeId) + "=";
            // The attribute id decides which arm of the union holds the value, so an id that is
            // not carried in enumValue needs its own case here.
            switch (a.attributeId) {
                // A size travels in the two 16-bit values of the moduleId arm, width first: width
                // 279 and length 432 give "125=279x432".
                case kAttrMediumSize:
                    line += std::to_string(a.arm.moduleId.u16Value) + "x" + std::to_string(a.arm.moduleId.u16Value2);
                    break;
                case kAttrWeight:
                case kAttrPriority: line += std::to_string(a.arm.u8Value); break;
                default: line += std::to_string(a.arm.enumValue);
            }
        }
        Add(line);
        return TRUE;
    }
    BOOL SELVANERegForSrvObjAttChngEventV1(HWND, UINT message, std::uint32_t service, std::uint32_t kind,
                                           std::uint32_t attribute) override {
        Add("RegAttChng " + std::to_string(message) + " " + std::to_string(service) + " " + std::to_string(kind) + " " +
            std::to_string(attribute));
        return TRUE;
    }
    BOOL SELVANEUnregForSrvObjAttChngEventV1(HWND, UINT message, std::uint32_t service, std::uint32_t kind,
                                             std::uint32_t attribute) override {
        Add("UnregAttChng " + std::to_string(message) + " " + std::to_string(service) + " " + std::to_string(kind) +
            " " + std::to_string(attribute));
        return TRUE;
    }
    BOOL SELVANERegisterForServiceEventV1(HWND, UINT message, std::uint32_t service) override {
        Add("RegSrvEvent " + std::to_string(message) + " " + std::to_string(service));
        return TRUE;
    }
    BOOL SELVANEUnregisterForServiceEventV1(HWND, UINT message, std::uint32_t service) override {
        Add("UnregSrvEvent " + std::to_string(message) + " " + std::to_string(service));
        return TRUE;
    }

    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(calls_);
        return out;
    }

    std::vector<orvelxdr::ModuleEntry> modules;
    // Filled apart from modules: a module needs an entry in both to have trays to read.
    std::map<std::uint32_t, std::int32_t> trays;  // by module id (Key)
    // With 1 the Modify dialog offers two tray assignments, with 0 three.
    std::int32_t systemCfg = 1;

    // Packs the first value into the low 16 bits and the second into the high ones: {0, 1} gives
    // 65536. The second is widened before the shift, since as a plain int a value from 32768 up
    // would reach the sign bit.
    static std::uint32_t Key(orvelxdr::ModuleId m) { return m.u16Value | (std::uint32_t{m.u16Value2} << 16); }
    static std::string Tray(const orvelxdr::TrayId& t) {
        return "{" + std::to_string(t.moduleId.u16Value) + "," + std::to_string(t.moduleId.u16Value2) + "," +
               std::to_string(t.u16Value) + "}";
    }

private:
    void Add(std::string line) { calls_.push_back(std::move(line)); }
    std::vector<std::string> calls_;
};

// A syscfg.xlt of sections and keys; every other key reads "Unknown".
class TableSysCfg {
public:
    std::map<std::string, std::map<std::uint32_t, std::string>> sections;
    SysCfgLookup Lookup() const {
        // The lambda keeps a pointer to this table, so the table must outlive each look-up made
        // from it. The return type is written out because the returns differ in type, a literal
        // and a std::string.
        return [this](const std::string& section, std::uint32_t key) -> std::string {
            auto s = sections.find(section);
            if (s == sections.end()) return "Unknown";
            auto k = s->second.find(key);
            return k == s->second.end() ? "Unknown" : k->second;
        };
    }
};

// Tray n of module m as the Stand Alone machine answers it: 110 {m, n}, 63 and 61 n, 126 n + 75,
// 125 {216, 279}; extra entries follow.
struct TrayAnswer {
    std::vector<orvelxdr::MarkTrayUnion> entries;
    // Lends the storage of entries without copying it: the sequence is good until the next Add or
    // the end of this answer, so take it after the last entry is in.
    orvelxdr::MarkTrayAVPSeq seq() { return {static_cast<std::uint32_t>(entries.size()), entries.data()}; }

    // Tray 3 gets colour 3, type 3 and weight 78. Tray assignment, priority and tray type are not
    // among the entries, which lets tests see what their absence reads as.
    static TrayAnswer StandAlone(orvelxdr::ModuleId m, std::uint16_t n) {
        TrayAnswer a;
        a.Add(kAttrTrayId).arm.trayId = {m, n};
        a.Add(kAttrMediumSize).arm.moduleId = {216, 279};
        a.Add(kAttrMediumColor).arm.enumValue = n;
        a.Add(kAttrWeight).arm.u8Value = static_cast<std::uint8_t>(n + 75);
        a.Add(kAttrMediumType).arm.enumValue = n;
        return a;
    }
    // The reference is for filling in the value at once; the next Add may move the entries and
    // leave it dangling.
    orvelxdr::MarkTrayUnion& Add(std::uint32_t id) {
        entries.push_back({});
        entries.back().attributeId = id;
        return entries.back();
    }
};

}  // namespace trellan::test
