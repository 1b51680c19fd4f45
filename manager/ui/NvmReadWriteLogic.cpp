/*
 * Reads and writes one NVM location by asynchronous requests. Read turns the chosen name into a
 * service and module and sends the request; the value comes back as a notification, which OnNotify
 * stores before posting a message that makes Show fill the rows. Modify sends a value only for the
 * target that the last notification named, and the write notification then starts a new Read. Byte
 * arrays are shown a page at a time, with the edits kept in a second copy beside the bytes read.
 * Open must come before the requests, since they carry its window.
 */
#include "NvmReadWriteLogic.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Ambrel32.h"
#include "ConfigurationInfo.h"

namespace trellan {

namespace {

constexpr std::uint32_t kTkvClient = 18;
constexpr std::uint32_t kMarkingService = 4;
// The one value type that is paged and kept in read_ and edit_; the others use value_ and the
// first row.
constexpr std::uint32_t kByteArray = 9;
constexpr const char* kInvalidSelection = "Invalid Selection";  // string 31

std::string Format(const char* format, long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::optional<std::int64_t> NvmField(const std::string& text, std::int64_t low, std::int64_t high) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    // Anything left after the trailing blanks rejects the text: " 42 " gives 42, while "12x" and
    // "0x10" give none, the latter because base 10 stops at the x.
    if (*end != '\0' || v < low || v > high) return std::nullopt;
    return v;
}

orvelxdr::DiagCommandParams NvmCommand(std::uint32_t service, std::uint32_t code, orvelxdr::DiagRequestStatus status) {
    orvelxdr::DiagCommandParams p{};
    p.serviceId2 = service;
    p.diagRequestStatus = status;
    // The code tells which arm of the union is meant. The caller has to fill the matching one:
    // diagCmd3Params for code 3, arm5 for code 5.
    p.diagCommandUnion.code = code;
    return p;
}

// Open and Close both take their record from here, so the Exit carries the same values as the
// Enter.
orvelxdr::DiagActivityParams NvmDialogActivity() {
    orvelxdr::DiagActivityParams a{};
    a.serviceId = kTkvClient;
    a.serviceId2 = 2;
    a.diagRequestStatus = {5, 1};
    return a;
}

std::int64_t NvmDecimal(const std::string& text) {
    const char* p = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    std::int64_t v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        v = v * 10 + (*p - '0');
        // The cap is applied after each digit, so v never exceeds ten times the cap plus nine
        // before it is cut back, however long the text is.
        if (v > 0xFFFFFFFFll) v = 0xFFFFFFFFll + 1;  // stays out of range without overflowing
    }
    return negative ? -v : v;
}

void NvmReadWriteLogic::Open(HWND window) {
    window_ = window;
    calls_.SELVANEEnterIntrusiveRoutineV1(window_, kRoutineReply, NvmDialogActivity());
    calls_.SELVANERegisterForNotify(window_, kNotifyMessage, 3);
    page_ = 0;
    location_ = 0;
    view_.location = "0";
    for (int i = 0; i < kRows; ++i) view_.labels[i] = Format("%02d", i);
    view_.services.clear();
    // If either query fails, the dialog switches to manual entry of service and position. Names
    // from the query that worked are still listed.
    if (auto ids = calls_.ServiceList()) {
        for (std::uint32_t id : *ids) view_.services.push_back(calls_.ServiceName(id));
    } else {
        manual_ = true;
    }
    if (auto modules = calls_.ServiceModules(kMarkingService)) {
        for (const orvelxdr::ModuleEntry& e : *modules) view_.services.push_back(calls_.ModuleName(e.moduleKind));
    } else {
        manual_ = true;
    }
    // Services and marking modules share one list. Reordering does no harm because Resolve looks
    // the choice up by its text, not by its index.
    std::stable_sort(view_.services.begin(), view_.services.end(), LessIgnoringCase);
    view_.manualShown = manual_;
    SetPageButtons();
}

void NvmReadWriteLogic::Close() {
    // Makes a repeated call do nothing: the dialog closes after its modal run and again in its
    // destructor.
    if (!window_) return;
    calls_.SELVANEExitIntrusiveRoutineV1(window_, kRoutineReply, NvmDialogActivity());
    calls_.SELVANEUnRegisterForNotify(window_, kWriteNotify, 1);
    calls_.SELVANEUnRegisterForNotify(window_, kNotifyMessage, 3);
    window_ = 0;
}

// Checks the typed numbers and stores them, showing a box for the first bad one. Callers just
// return on false, as the user has already been told. The bounds also appear in the box texts, so
// change both together.
bool NvmReadWriteLogic::TakeData() {
    const auto location = NvmField(view_.location, 0, 0xFFFFFFFFll);
    if (!location) {
        calls_.MessageBox(window_, "Please enter an integer between 0 and 4294967295.", true);
        return false;
    }
    location_ = static_cast<std::uint32_t>(*location);
    if (!manual_) return true;
    const auto service = NvmField(view_.manualServiceId, 0, 99999999);
    if (!service) {
        calls_.MessageBox(window_, "Please enter an integer between 0 and 99999999.", true);
        return false;
    }
    const auto position = NvmField(view_.manualPosition, 0, 65535);
    if (!position) {
        calls_.MessageBox(window_, "Please enter an integer between 0 and 65535.", true);
        return false;
    }
    manualService_ = static_cast<std::int32_t>(*service);
    manualPosition_ = static_cast<std::uint32_t>(*position);
    return true;
}

// Finds the request's target. Manual entry wins over the chosen name; otherwise the name is tried
// as a service and then as a module of the marking service. None means that the name is neither.
std::optional<NvmReadWriteLogic::Resolved> NvmReadWriteLogic::Resolve() {
    Resolved r;
    const std::string text = view_.serviceText.substr(0, 100);
    r.service = calls_.ServiceIdFromString(text);
    if (manual_) {
        r.service = static_cast<std::uint32_t>(manualService_);
        // Just the marking service takes a module here. The position was limited to 65535 by
        // TakeData, so the 16-bit cast loses nothing.
        if (r.service == kMarkingService) r.entry = {0, {static_cast<std::uint16_t>(manualPosition_), 1}};
        return r;
    }
    if (r.service != 0) return r;
    const std::uint32_t kind = calls_.ModuleEnumFromName(text);
    if (kind == 0) return std::nullopt;
    r.entry.moduleKind = kind;
    if (auto modules = calls_.ServiceModules(kMarkingService))
        for (const orvelxdr::ModuleEntry& e : *modules)
            if (e.moduleKind == kind) {
                r.entry.moduleId = e.moduleId;  // the last such element wins
                r.service = kMarkingService;
            }
    return r;
}

void NvmReadWriteLogic::Invalid() { calls_.MessageBox(window_, kInvalidSelection, true); }

void NvmReadWriteLogic::Read() {
    if (!TakeData()) return;
    const auto r = Resolve();
    if (!r) {
        Invalid();
        return;
    }
    orvelxdr::DiagCommandParams p = NvmCommand(r->service, 3, {3, 2});
    orvelxdr::DiagCmd3Params& c = p.diagCommandUnion.arm.diagCmd3Params;
    c.serviceId = kTkvClient;
    c.serviceId2 = r->service;
    c.moduleEntry = r->entry;
    // The location goes into both members of the pair: location 100 is sent as {100, 100}.
    c.jobId = {location_, location_};
    // The value does not come with the reply to this call, which OnMessage merely accepts, but
    // later as kNotifyMessage.
    calls_.SELVANEPerformActionV1(window_, kActionReply, p);
}

void NvmReadWriteLogic::OnNotify(const orvelxdr::DiagNVMNotifyParameters* record) {
    if (!record) return;
    // An empty answer changes the name alone; the values and the target of the last good read
    // stay.
    if (record->nvmItemSeq.count == 0 || !record->nvmItemSeq.items) {
        view_.name = "Invalid -- length = 0";
        return;
    }
    const orvelxdr::NVMItem& item = record->nvmItemSeq.items[0];
    view_.name = item.text ? item.text : "";
    page_ = 0;
    const orvelxdr::NVMRangeValue& v = item.nvmRangeValue;
    // Remembers whose value is now held. Modify compares the user's current choice with this and
    // refuses a mismatch, so a value cannot be written to a location it was not read from.
    last_ = Target{record->serviceId, record->moduleEntry, item.u32Value, item.enumValue};
    type_ = v.valueType;
    switch (type_) {
        case kByteArray:
            // With a null pointer the range is empty whatever the count says.
            read_.assign(v.arm.arm9.items, v.arm.arm9.items + (v.arm.arm9.items ? v.arm.arm9.count : 0));
            if (read_.size() > 0xFFFF) read_.resize(0xFFFF);  // the lengths are 16-bit
            // The edits start as a copy of what was read, so bytes the user leaves alone are
            // written back unchanged.
            edit_ = read_;
            break;
        case 1:
            // The 16 bits are stored unsigned and Show casts them back: -2 is held as 65534 and
            // shown as -2.
            value_[0] = static_cast<std::uint16_t>(v.arm.arm1.s16Value);
            value_[1] = static_cast<std::uint16_t>(v.arm.arm1.s16Value2);
            value_[2] = static_cast<std::uint16_t>(v.arm.arm1.s16Value3);
            value_[3] = static_cast<std::uint16_t>(v.arm.arm1.s16Value4);
            break;
        case 2:
            value_[0] = v.arm.arm2.u16Value;
            value_[1] = v.arm.arm2.u16Value2;
            value_[2] = v.arm.arm2.u16Value3;
            value_[3] = v.arm.arm2.u16Value4;
            break;
        case 7:
            value_[0] = v.arm.boolPair.boolValue;
            value_[1] = v.arm.boolPair.boolValue2;
            break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 8:
            value_[0] = v.arm.arm3.u32Value;
            value_[1] = v.arm.arm3.u32Value2;
            value_[2] = v.arm.arm3.u32Value3;
            value_[3] = v.arm.arm3.u32Value4;
            break;
        default: break;
    }
    SetPageButtons();
    // The rows are filled when this message comes back through OnMessage. It carries the item's
    // enumValue, while Next and Previous post type_.
    calls_.Post(window_, kShowMessage, item.enumValue);
}

void NvmReadWriteLogic::Show(std::uint32_t type) {
    if (type == kByteArray) {
        for (int i = 0; i < kRows; ++i) {
            const std::size_t at = page_ + static_cast<std::size_t>(i);
            view_.labels[i] = Format("%02d", static_cast<long long>(at));
            const bool in = at < edit_.size();
            // The left column comes from read_ and the right from edit_, so after paging away and
            // back the user still sees the old byte beside the edited one. Rows past the end are
            // blank.
            view_.current[i] = in && at < read_.size() ? Format("%03d", read_[at]) : "";
            view_.edits[i] = in ? Format("%03d", edit_[at]) : "";
        }
        return;
    }
    // Paging through an array leaves byte offsets in the labels, so they are set back to row
    // numbers.
    for (int i = 0; i < kRows; ++i) view_.labels[i] = Format("%02d", i);
    std::string text;
    switch (type) {
        case 1: text = Format("%d", static_cast<std::int16_t>(value_[0])); break;
        case 2: text = Format("%u", static_cast<std::uint16_t>(value_[0])); break;
        case 3:
        case 4:
        case 5:
        case 6:
        // Shown as signed 32-bit: 0xFFFFFFFF appears as -1, and Modify turns a typed -1 back into
        // 0xFFFFFFFF.
        case 7: text = Format("%d", static_cast<std::int32_t>(value_[0])); break;
        case 8: {
            float f;
            // Type 8 holds the bits of a float, so they are copied, not converted: 0x3F800000 is
            // 1.0.
            std::memcpy(&f, &value_[0], sizeof f);
            char buffer[64] = "";
            ::FloatToString(f, buffer, sizeof buffer);
            text = buffer;
            break;
        }
        default: break;
    }
    view_.current[0] = text;
    view_.edits[0] = text;
}

void NvmReadWriteLogic::SetPageButtons() {
    view_.previousEnabled = page_ != 0;
    // The comparison is strict, so an array of exactly kRows bytes has no second page. Call this
    // after page_, type_ or read_ changes.
    view_.nextEnabled = type_ == kByteArray && page_ + kRows < read_.size();
}

// Saves the visible page's edits into edit_. A blank row keeps its byte and rows past the end are
// ignored. Just the low eight bits are kept, so 300 becomes 44 and -1 becomes 255.
void NvmReadWriteLogic::TakeColumn() {
    for (int i = 0; i < kRows; ++i) {
        if (view_.edits[i].empty()) continue;
        const std::size_t at = page_ + static_cast<std::size_t>(i);
        if (at < edit_.size()) edit_[at] = static_cast<std::uint8_t>(NvmDecimal(view_.edits[i]) & 0xFF);
    }
}

void NvmReadWriteLogic::Next() {
    // The column has to be saved before page_ moves, because its rows are counted from page_. The
    // upper limit is kept by nextEnabled, not here.
    TakeColumn();
    page_ += kRows;
    calls_.Post(window_, kShowMessage, type_);
    SetPageButtons();
}

void NvmReadWriteLogic::Previous() {
    TakeColumn();
    // Stops at the first page instead of going below zero.
    page_ = page_ >= kRows ? page_ - kRows : 0;
    calls_.Post(window_, kShowMessage, type_);
    SetPageButtons();
}

void NvmReadWriteLogic::Modify() {
    // Registered before the request goes out, so that the notification of this write can reach the
    // dialog and start the new Read.
    calls_.SELVANERegisterForNotify(window_, kWriteNotify, 1);
    if (!TakeData()) return;
    const auto r = Resolve();
    // Only the location the last notification named, and only a value that was read.
    if (!r || !last_ || type_ == 0 || r->service != last_->service || r->entry.moduleKind != last_->entry.moduleKind ||
        !SameModule(r->entry.moduleId, last_->entry.moduleId) || location_ != last_->location) {
        Invalid();
        return;
    }
    orvelxdr::DiagCommandParams p = NvmCommand(r->service, 5, {5, 1});
    orvelxdr::DiagCommandUnion_Arm5& c = p.diagCommandUnion.arm.arm5;
    c.serviceId = kTkvClient;
    c.serviceId2 = last_->service;
    c.moduleEntry = r->entry;
    c.u32Value = location_;
    c.nvmValue.valueType = type_;
    const std::string text = view_.edits[0].substr(0, 255);
    const std::int64_t number = NvmDecimal(text);
    switch (type_) {
        case kByteArray:
            // Picks up the page still on screen; edits on other pages were saved when the user
            // left them. The whole array is sent, not just this page.
            TakeColumn();
            // The record points into edit_ without copying, so edit_ must not change until the
            // call below returns.
            c.nvmValue.arm.arm9 = {static_cast<std::uint32_t>(edit_.size()), edit_.data()};
            break;
        // Keeps the low 16 bits: 70000 is sent as 4464 and 65535 as -1.
        case 1: c.nvmValue.arm.s16Value = static_cast<std::int16_t>(number & 0xFFFF); break;
        case 2: c.nvmValue.arm.u16Value = static_cast<std::uint16_t>(number & 0xFFFF); break;
        case 7: c.nvmValue.arm.boolValue = number != 0 ? 1 : 0; break;
        case 8: {
            const float f = std::strtof(text.c_str(), nullptr);
            std::memcpy(&c.nvmValue.arm.u32Value, &f, sizeof f);
            break;
        }
        default: c.nvmValue.arm.u32Value = static_cast<std::uint32_t>(number); break;
    }
    calls_.SELVANEPerformActionV1(window_, kActionReply, p);
}

// True tells the dialog to repaint, which also holds for the two replies that change nothing.
bool NvmReadWriteLogic::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kNotifyMessage: OnNotify(reinterpret_cast<const orvelxdr::DiagNVMNotifyParameters*>(lParam)); return true;
        case kShowMessage: Show(static_cast<std::uint32_t>(wParam)); return true;
        // Reads the location again after a write, using the choice and location the View already
        // holds, so the rows show the stored value.
        case kWriteNotify: Read(); return true;
        case kActionReply:
        case kRoutineReply: return true;
        default: return false;
    }
}

}  // namespace trellan
