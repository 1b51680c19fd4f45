#include "nvm/NvmLoc.h"

#include <cstring>
#include <fstream>
#include <iterator>

using nvm::ArchiveError;
using nvm::BinaryArchive;

uint16_t CNVMLoc::PackedValue(int i) const {
    uint32_t slot = values[i / 2];
    return static_cast<uint16_t>(i % 2 ? slot >> 16 : slot);
}

void CNVMLoc::SetPackedValue(int i, uint16_t v) {
    uint32_t& slot = values[i / 2];
    if (i % 2)
        slot = (slot & 0x0000FFFFu) | (static_cast<uint32_t>(v) << 16);
    else
        slot = (slot & 0xFFFF0000u) | v;
}

float CNVMLoc::FloatValue(int i) const {
    float f;
    std::memcpy(&f, &values[i], sizeof f);
    return f;
}

void CNVMLoc::SetFloatValue(int i, float v) { std::memcpy(&values[i], &v, sizeof v); }

void CNVMLoc::Serialize(BinaryArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteString(name);
        ar.Write32(serviceId);
        ar.Write16(static_cast<uint16_t>(moduleKind));
        ar.Write16(moduleId.first);
        ar.Write16(moduleId.second);
        ar.Write32(static_cast<uint32_t>(index));
        ar.Write32(valueType);
        switch (valueType) {
            case kNvmShInt:
            case kNvmShNat:
                for (int i = 0; i < 4; ++i) ar.Write16(PackedValue(i));
                break;
            case kNvmInt:
            case kNvmNat:
            case kNvmLgInt:
            case kNvmLgNat:
            case kNvmFloat:
                for (uint32_t v : values) ar.Write32(v);
                break;
            case kNvmBool:
                ar.Write32(values[0]);
                ar.Write32(values[1]);
                break;
            default: break;
        }
        ar.WriteString(text1);
        ar.WriteString(text2);
        ar.WriteString(text3);
        ar.Write32(word1);
        return;
    }
    // Values come back exactly as they were stored.
    name = ar.ReadString();
    serviceId = ar.Read32();
    moduleKind = ar.Read16();
    moduleId.first = ar.Read16();
    moduleId.second = ar.Read16();
    index = static_cast<int32_t>(ar.Read32());
    valueType = ar.Read32();
    switch (valueType) {
        case kNvmShInt:
        case kNvmShNat:
            for (int i = 0; i < 4; ++i) SetPackedValue(i, ar.Read16());
            break;
        case kNvmInt:
        case kNvmNat:
        case kNvmLgInt:
        case kNvmLgNat:
        case kNvmFloat:
            for (uint32_t& v : values) v = ar.Read32();
            break;
        case kNvmBool:
            values[0] = ar.Read32();
            values[1] = ar.Read32();
            break;
        default: break;
    }
    text1 = ar.ReadString();
    text2 = ar.ReadString();
    text3 = ar.ReadString();
    word1 = ar.Read32();
}

void CNvmObList::Serialize(BinaryArchive& ar) {
    if (ar.IsStoring()) {
        // The count is 16 bits: a longer list would be stored as a wrong one.
        if (items_.size() > 0xFFFF) throw ArchiveError("too many locations to store");
        ar.Write16(static_cast<uint16_t>(items_.size()));
        for (auto& loc : items_) loc->Serialize(ar);
        return;
    }
    uint16_t count = ar.Read16();
    for (uint16_t i = 0; i < count; ++i) {
        auto loc = std::make_unique<CNVMLoc>();
        try {
            loc->Serialize(ar);
        } catch (const ArchiveError&) {
            return;
        }
        items_.push_back(std::move(loc));
    }
}

namespace nvm {

bool StoreArchive(const std::string& path, CNvmObList& list) {
    BinaryArchive ar;
    try {
        list.Serialize(ar);
    } catch (const ArchiveError&) {
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(ar.Bytes().data()), static_cast<std::streamsize>(ar.Bytes().size()));
    return static_cast<bool>(out.flush());
}

void LoadArchive(const std::string& path, CNvmObList& list) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BinaryArchive ar(std::move(bytes));
    try {
        list.Serialize(ar);
    } catch (const ArchiveError&) {
        // The count itself was cut off: nothing loaded.
    }
}

}  // namespace nvm
