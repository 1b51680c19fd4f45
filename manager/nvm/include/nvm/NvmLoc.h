// One NVM location of the machine and the list that owns them.
#pragma once

#include "nvm/BinaryArchive.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Value types, one numbering for every user of the model.
enum NvmValueType : uint32_t {
    kNvmNone = 0,
    kNvmShInt = 1,
    kNvmShNat = 2,
    kNvmInt = 3,
    kNvmNat = 4,
    kNvmLgInt = 5,
    kNvmLgNat = 6,
    kNvmBool = 7,
    kNvmFloat = 8,
    kNvmByteArray = 9,
};

struct NvmModuleId {
    uint16_t first = 0;
    uint16_t second = 0;
    bool operator==(const NvmModuleId&) const = default;
};

class CNVMLoc {
public:
    CNVMLoc() = default;
    virtual ~CNVMLoc() = default;

    // Stores or loads the location's stored form, by the archive's direction.
    // Loading throws ArchiveError when the bytes end early.
    virtual void Serialize(nvm::BinaryArchive& ar);

    // Types 1 and 2 keep four 16-bit values packed in the first two slots: value 1
    // in the low half of slot 0, value 2 in its high half, values 3 and 4 in slot 1.
    uint16_t PackedValue(int i) const;
    void SetPackedValue(int i, uint16_t v);
    // Type 8 keeps four floats in the slots.
    float FloatValue(int i) const;
    void SetFloatValue(int i, float v);

    std::string name;
    uint32_t serviceId = 0;
    uint32_t moduleKind = 0;
    NvmModuleId moduleId;
    int32_t index = 0;
    uint32_t valueType = kNvmNone;
    uint32_t values[4] = {0, 0, 0, 0};
    // The owned bytes of a type-9 location; not part of the stored form.
    std::vector<uint8_t> bytes;
    std::string text1, text2, text3;
    uint32_t word1 = 0;  // stored
    uint32_t word2 = 0;  // not stored
};

// The list of locations. It owns them: each element is deleted exactly once, by
// the list, when it is removed or the list goes.
class CNvmObList {
public:
    CNvmObList() = default;
    virtual ~CNvmObList() = default;
    CNvmObList(const CNvmObList&) = delete;
    CNvmObList& operator=(const CNvmObList&) = delete;

    // Storing writes a 16-bit count and then the records; a list of more than 65535
    // locations cannot be stored and throws ArchiveError before writing anything.
    // Loading appends records until the count is reached; a record whose bytes end
    // early is dropped and loading stops, keeping the records before it.
    virtual void Serialize(nvm::BinaryArchive& ar);

    void AddTail(std::unique_ptr<CNVMLoc> loc) { items_.push_back(std::move(loc)); }
    void RemoveAll() { items_.clear(); }
    size_t GetCount() const { return items_.size(); }
    bool IsEmpty() const { return items_.empty(); }
    CNVMLoc& At(size_t i) const { return *items_.at(i); }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::unique_ptr<CNVMLoc>> items_;
};

namespace nvm {

// The NVM archive's file name.
inline constexpr const char* kArchiveFileName = "nvmarch.arc";

// Writes the list's stored form to the file; false when it cannot be written.
bool StoreArchive(const std::string& path, CNvmObList& list);
// Appends the records of an archive file to the list. A file that cannot be
// opened or read, or ends early, leaves the list as loaded so far.
void LoadArchive(const std::string& path, CNvmObList& list);

}  // namespace nvm
