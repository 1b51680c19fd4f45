// Hand-computed wire forms of machine records: which kinds and attribute ids each union accepts,
// how many units each arm takes, the limits of the counted lists, and the records that ids,
// PINs and chains make special. Each case is decoded from its units (in a stream that holds just
// those bytes, so a coder that reads one unit too few or too many fails) and, when it decodes,
// encoded again to the same units.
#include "OrvelXdr.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace orvelxdr;
using Bytes = std::vector<uint8_t>;

namespace {

// "7 0x1FF 'abc'": numbers are one unit each; a quoted text is its bytes padded to a unit.
Bytes Units(const std::string& text) {
    // Tokens are split at blanks, so a quoted text can't contain one. The length of a text is not
    // added: it has to stand before it as a number, so "2 'ab'" gives 00000002 61620000. Numbers
    // are read with base 0, which takes 0x for hex but also a leading 0 for octal, and negative
    // values are written as their 32-bit pattern, such as 0xFFFFFFFE for -2.
    Bytes out;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) {
        if (tok.front() == '\'') {
            std::string quoted = tok.substr(1, tok.size() - 2);
            out.insert(out.end(), quoted.begin(), quoted.end());
            while (out.size() % 4) out.push_back(0);
            continue;
        }
        uint32_t v = static_cast<uint32_t>(std::stoul(tok, nullptr, 0));
        // Most significant byte first: the shifts are 24, 16, 8 and 0.
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (24 - 8 * b)));
    }
    return out;
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    // Every copy brings its own leading blank, so the result can be appended straight to a text
    // that ends in a number: "0 60" + Repeat(...) does not run the 60 into the next token.
    for (int i = 0; i < n; ++i) out += " " + s;
    return out;
}

// One record and the units it is decoded from. When ok is false only the decode and the release
// are exercised. An empty reencoded means that encoding must give back the units of the input.
struct Case {
    const char* what;
    XdrCoder coder;
    size_t size;
    std::string units;
    bool ok;
    std::string reencoded = {};  // when encoding the decoded record gives other units
};

// Expands to two initialisers, for the fields coder and size of Case, which must stay next to each
// other and in that order. Naming the type once keeps the two in step: a size too small for the
// coder would let it write past the record.
#define C(T) Xdr##T, sizeof(T)

// Runs one row through decode, encode and free. The three calls share a single record, so the
// encode sees just what the decode stored.
void Check(const Case& c) {
    Bytes in = Units(c.units);
    // The record has to start zeroed. When a decode fails halfway, the pointers it did not reach
    // are then still null, and the release at the end can go over the whole record.
    std::vector<uint8_t> record(c.size, 0);
    // The capacity ends with the given units, so a coder that wants one unit more fails here. One
    // that stops early succeeds and is caught by the comparison of used below.
    XdrResult d = XdrDecodeChecked(c.coder, record.data(), in.data(), static_cast<uint16_t>(in.size()));
    EXPECT_EQ(d.ok == 1, c.ok) << c.what;
    if (c.ok && d.ok) {
        EXPECT_EQ(d.used, in.size()) << c.what;
        // The encoder is told no size and may write up to XdrBufferSize bytes, so the buffer needs
        // its full length; it is cut to the used part afterwards.
        Bytes out(XdrBufferSize, 0);
        XdrResult e = XdrEncodeChecked(c.coder, record.data(), out.data());
        EXPECT_EQ(e.ok, 1) << c.what;
        out.resize(e.used);
        EXPECT_EQ(out, c.reencoded.empty() ? in : Units(c.reencoded)) << c.what;
    }
    // Reached by failing rows as well, so whatever was allocated before the failure is released
    // too.
    XdrFreeRecord(c.coder, record.data());
}

const std::string FC = "1 2 3";                        // FaultCode
// The fifth s16 is -1. It must come back as 0xFFFFFFFF, which it would not do if it were widened
// as an unsigned number.
const std::string BLOCK = "7 1 2 3 4 0xFFFFFFFF 0 0";  // NewRpcBlock: id, five s16, "", no items

}  // namespace

TEST(Records, StatusAndStateUnions) {
    // A kind without an arm and an unlisted kind are different things: StateCondition 6 and 7
    // succeed with the kind unit alone, while 8 is refused. The rows give the sizes of the arms:
    // StatusCode kind 4 is 1 + 2 + 3 = 6 units, and kind 7 has one enum more.
    const Case cases[] = {
        {"StatusCode kind 0 is one unit", C(StatusCode), "0", true},
        {"StatusCode kind 1 carries a fault code", C(StatusCode), "1 " + FC, true},
        {"StatusCode kind 4 carries a module and a fault code", C(StatusCode), "4 4 5 " + FC, true},
        {"StatusCode kind 6 carries a fault code and an enum", C(StatusCode), "6 " + FC + " 9", true},
        {"StatusCode kind 7 is seven units", C(StatusCode), "7 4 5 " + FC + " 9", true},
        {"StatusCode kind 9 fails", C(StatusCode), "9", false},
        {"StatusCode kind 0xFFFFFFFF fails", C(StatusCode), "0xFFFFFFFF", false},
        {"StateCondition kind 6 is one unit", C(StateCondition), "6", true},
        {"StateCondition kind 7 is one unit", C(StateCondition), "7", true},
        {"StateCondition kind 8 fails", C(StateCondition), "8", false},
        {"StateCondition kind 5 carries enums", C(StateCondition), "5 2 10 11", true},
        {"EnumPair kind 1", C(EnumPair), "1 3", true},
        {"EnumPair kind 0 fails", C(EnumPair), "0 3", false},
        {"StateDetail kind 2 is a u32", C(StateDetail), "2 0xFFFFFFFF", true},
        {"StateReason kind 2 fails", C(StateReason), "2 5", false},
        {"FaultServiceEventUnion 46 is empty", C(FaultServiceEventUnion), "46", true},
        {"FaultServiceEventUnion 14 is a status code", C(FaultServiceEventUnion), "14 3 " + FC, true},
        {"StatusEntry", C(StatusEntry), "0 1 2 3", true},
    };
    for (const Case& c : cases) Check(c);
}

TEST(Records, VersionRecords) {
    // In the first row the four leading units are followed by kind 1, a count of 2 and two entries
    // of four units each. As both entries are equally long, the 0x10000 is what shows that the
    // last field of id 458 is 32 bits wide: a u16 would come back as 0. The entry with id 460 also
    // has three units after its id, so its length is not what makes it fail.
    const Case cases[] = {
        {"kind 1: id 459 is three u16, others two u16 and a u32", C(PlatformVersionStruct),
         "1 2 3 4 1 2 459 7 8 9 458 1 2 0x10000", true},
        {"an unlisted version id fails", C(PlatformVersionStruct), "1 2 3 4 1 1 460 1 2 3", false},
        {"kind 0", C(PlatformVersionStruct), "1 2 3 4 0 1 2 3 4 5 6 7 8", true},
        {"kind 3", C(PlatformVersionStruct), "1 2 3 4 3 1 2 3 4", true},
        {"kind 4 fails", C(PlatformVersionStruct), "1 2 3 4 4", false},
        {"u8 and u16 keep their low bits", C(ExternalVersionStruct), "0x1FF 2", true, "0xFF 2"},
    };
    for (const Case& c : cases) Check(c);
}

TEST(Records, AttributeUnionsAcceptOnlyTheirIds) {
    // An id has no meaning outside its union, so arms can't be shared by number. Id 100 keeps
    // 0x12345 in JobDataUnion but is cut to 0x2345 in CopyJobAttUnion; ids 7, 136, 332 and 550
    // also have different arms depending on the union. In the rows for 6 enums and for a serial
    // number of 12 bytes all the data is present, so it is the maximum that refuses them and not
    // the end of the input.
    const Case cases[] = {
        {"Attr13 kind 6 is one unit", C(Attr13), "6", true},
        {"Attr13 kind 13 is one unit", C(Attr13), "13", true},
        {"Attr13 kind 14 fails", C(Attr13), "14", false},
        {"Attr13 kind 12 holds up to 5 enums", C(Attr13), "12 5 1 2 3 4 5", true},
        {"Attr13 kind 12 with 6 enums fails", C(Attr13), "12 6 1 2 3 4 5 6", false},
        {"Attr13 kind 7 nests an item", C(Attr13), "7 1 4", true},
        {"Attr13Item kind 3 is empty", C(Attr13), "7 3", true},
        {"Attr13Item kind 4 fails", C(Attr13), "7 4", false},
        {"IPServiceAVPSeq with id 7 fails", C(IPServiceAVPSeq), "1 7 3", false},
        {"IPServiceAVPSeq with id 2", C(IPServiceAVPSeq), "1 2 9", true},
        {"IPServiceUnion id 6 is {bool, enum, enum}", C(IPServiceUnion), "6 1 2 3", true},
        {"ScanServiceUnion id 6 is {u8, bool}", C(ScanServiceUnion), "6 0xFF 7", true},
        {"JobDataUnion id 100 is a u32", C(JobDataUnion), "100 0x12345", true},
        {"CopyJobAttUnion id 100 is a u16", C(CopyJobAttUnion), "100 0x12345", true, "100 0x2345"},
        {"CopyJobAttUnion id 15 fails", C(CopyJobAttUnion), "15 0", false},
        {"ESSPMConfigUnion 520 is a bool", C(ESSPMConfigUnion), "520 7", true},
        {"ESSPMConfigUnion 515 fails", C(ESSPMConfigUnion), "515 1", false},
        {"ESSPMConfigUnion 533 fails", C(ESSPMConfigUnion), "533 1", false},
        {"ESSPMConfigUnion 513 is a u32", C(ESSPMConfigUnion), "513 0xFFFFFFFF", true},
        {"ESSPMConfigUnion 524 is a bool pair", C(ESSPMConfigUnion), "524 1 0", true},
        {"ESSPMConfigUnion 526", C(ESSPMConfigUnion), "526 1 0 5", true},
        {"ESSPMConfigUnion 530 is string(32)", C(ESSPMConfigUnion), "530 3 'abc'", true},
        {"ESSPMConfigUnion 531", C(ESSPMConfigUnion), "531 1 1 'a' 5 0 0", true},
        {"CopyServiceAVPSeq element for id 37 is three units", C(CopyServiceAVPSeq), "1 37 37 5", true},
        {"CopyServiceUnion 7 is a state reason entry", C(CopyServiceUnion), "7 3 1 1 " + FC, true},
        {"QMPlatformManagerUnion 7 is an enum", C(QMPlatformManagerUnion), "7 3", true},
        {"VMServiceUnion 7 is a state condition", C(VMServiceUnion), "7 6", true},
        {"RDTConfigUnion 7 is two enums", C(RDTConfigUnion), "7 3 4", true},
        {"MarkModuleUnion 136 is a serial number value", C(MarkModuleUnion), "136 2 'ab' 1", true},
        {"MarkModuleWriteUnion 136 is a serial number", C(MarkModuleWriteUnion), "136 2 'ab'", true},
        {"a serial number holds at most 11 bytes", C(MarkModuleWriteUnion), "136 12 'abcdefghijkl'", false},
        {"MarkCRUObjectUnion 332 is a CRU id", C(MarkCRUObjectUnion), "332 1 4 5 6", true},
        {"MarkCRUWriteUnion 332 is a bool", C(MarkCRUWriteUnion), "332 1", true},
        {"MarkServiceUnion 550 is module states", C(MarkServiceUnion), "550 1 2 3 4 5", true},
        {"QMPlatformManagerUnion 550 is enums", C(QMPlatformManagerUnion), "550 2 3 4", true},
        {"MarkModuleKindInfo kind 75", C(MarkModuleKindInfo), "4 5 75 0xFFFFFFFF 2 3 9", true},
        {"MarkModuleKindInfo kind 1", C(MarkModuleKindInfo), "4 5 1 1 0 1 0 3 7 1 0", true},
        {"MarkModuleKindInfo kind 2 fails", C(MarkModuleKindInfo), "4 5 2", false},
        {"MarkServiceObjectUnion kind 2", C(MarkServiceObjectUnion), "2 4 5 6 0xFFFFFF80", true},
        {"MarkServiceObjectUnion kind 3 fails", C(MarkServiceObjectUnion), "3", false},
        {"TripleAAccountLOAParameters is 2 + 1 + n units", C(TripleAAccountLOAParameters), "2 7 3 1 2 3", true},
    };
    for (const Case& c : cases) Check(c);
}

TEST(Records, JobRecords) {
    // A list without entries still has its count unit, which is why ListJobsXFerData with no job
    // takes 5 + 1 units. The row with a job nests two counts, one for the jobs and one for the
    // attributes, before id 100 and its value. The 12 characters of the longest PIN fill three
    // units without padding; the 13 of the next row are padded to 16 and fully present, so only
    // the maximum can refuse them.
    const Case cases[] = {
        {"JobNotifyParams kind 28 is 2 + 1 + 1 units", C(JobNotifyParams), "1 2 28 5", true},
        {"JobNotifyParams kind 2 fails", C(JobNotifyParams), "1 2 2", false},
        {"DocumentNotifyParams kind 3", C(DocumentNotifyParams), "1 2 3 3 9 5 4 5 1 2 3 4 1 2 3 4", true},
        {"DocumentNotifyParams kind 4 fails", C(DocumentNotifyParams), "1 2 3 4", false},
        {"ListJobsXFerData with no job is six units", C(ListJobsXFerData), "1 2 3 4 5 0", true},
        {"ListJobsXFerData with five jobs fails", C(ListJobsXFerData), "1 2 3 4 5 5", false},
        {"ListJobsXFerData with a job of one attribute", C(ListJobsXFerData), "1 2 3 4 5 1 1 100 0x12345", true},
        {"CopyCreateJobParameters with id 15 fails", C(CopyCreateJobParameters), "1 15 15 1 0", false},
        {"CopyCreateJobParameters with id 16 and an empty PIN", C(CopyCreateJobParameters), "1 16 16 3 0", true},
        {"a PIN of 12 characters", C(JobMngParameters), "1 2 3 12 'abcdefghijkl'", true},
        {"a PIN of 13 characters fails", C(JobMngParameters), "1 2 3 13 'abcdefghijklm'", false},
    };
    for (const Case& c : cases) Check(c);
}

TEST(Records, DiagnosticsAndNvm) {
    // Starts with a blank so that it can follow a command code directly: "3" + cmd3 and "103" +
    // cmd3 differ in nothing but the code.
    const std::string cmd3 = " 1 2 7 4 5 10 11";  // DiagCmd3Params
    // A byte list in an NVM value is coded as an array, one unit per byte, so type 9 with two
    // bytes takes four units, where a byte string would pack both into one. The two longest
    // component lists are equally large: 8 leading units plus 60 * 4 or 40 * 6 make 248 units, or
    // 992 bytes, which still fits the 1024 of the encode buffer. For the report records of fixed
    // size the exact capacity does the checking, as 118 units leave the last field of
    // DiagXETestReportData without data.
    const Case cases[] = {
        {"DiagCommandUnion code 8 is the code alone", C(DiagCommandUnion), "8", true},
        {"DiagCommandUnion code 2 fails", C(DiagCommandUnion), "2", false},
        {"DiagCommandUnion code 36 fails", C(DiagCommandUnion), "36", false},
        {"DiagCommandUnion code 3", C(DiagCommandUnion), "3" + cmd3, true},
        {"DiagCommandUnion code 103 carries the arm of 3", C(DiagCommandUnion), "103" + cmd3, true},
        {"DiagCommandUnion code 5 carries an NVM value", C(DiagCommandUnion), "5 1 2 7 4 5 9 2 5", true},
        {"DiagCommandUnion code 33, nested kind 3 empty", C(DiagCommandUnion), "33 4 5 6 3", true},
        {"DiagCommandUnion code 33, nested kind 4 fails", C(DiagCommandUnion), "33 4 5 6 4", false},
        {"DiagCommandUnion code 45, nested kind 5", C(DiagCommandUnion), "45 4 5 6 5 9", true},
        {"DiagCommandUnion code 45, nested kind 7 fails", C(DiagCommandUnion), "45 4 5 6 7", false},
        {"DiagResultUnion code 0", C(DiagResultUnion), "0 1 2", true},
        {"DiagResultUnion code 1 fails", C(DiagResultUnion), "1", false},
        {"DiagResultUnion code 32 is an attribute list", C(DiagResultUnion), "32 2 5 6", true},
        {"DiagResult23 kind 0", C(DiagResult23), "0", true},
        {"DiagResult23 kind 4", C(DiagResult23), "4", true},
        {"DiagResult23 kind 5", C(DiagResult23), "5", true},
        {"DiagResult23 kind 10", C(DiagResult23), "10", true},
        {"DiagResult23 kind 11", C(DiagResult23), "11", true},
        {"DiagResult23 kind 14 fails", C(DiagResult23), "14", false},
        {"DiagResult23 kind 13", C(DiagResult23), "13 1 " + FC + " 0xFFFFFFFE 1", true},
        {"DiagResult23 kind 7 is seven u32", C(DiagResult23), "7 1 2 3 4 5 6 7", true},
        {"DiagResult12 kind 6 is empty", C(DiagResult12), "6", true},
        {"DiagResult12 kind 8 fails", C(DiagResult12), "8", false},
        {"DiagResult16 kind 2 is a tray and ten u32", C(DiagResult16), "2 4 5 6 1 2 3 4 5 6 7 8 9 10", true},
        {"DiagResultReport fails on a result code outside the table", C(DiagServiceEventUnion), "15 1 2 1 1 3 0",
         false},
        {"DiagResultReport", C(DiagServiceEventUnion), "15 1 2 1 0 1 2 3 0", true},
        {"NVMItem of type 13 fails", C(NVMItem), "1 0 5 13", false},
        {"NVMItem of type 9 carries a counted byte list", C(NVMItem), "1 0 5 9 3 1 2 3", true},
        {"NVMItem of type 1 carries four s16", C(NVMItem), "1 2 'ab' 5 1 0xFFFFFFFF 1 2 3", true},
        {"NVMValue of type 9, one unit per byte", C(NVMValue), "9 2 0xAB 0xCD", true},
        {"NVMValue of type 7 passes any truth value", C(NVMValue), "7 7", true},
        {"NVMValue of type 13 fails", C(NVMValue), "13", false},
        {"NVMValue of type 0 is empty", C(NVMValue), "0", true},
        {"DiagComponentsList kind 0 above 60 entries fails", C(DiagComponentsList), "1 2 4 5 6 7 0 61", false},
        {"DiagComponentsList kind 1 above 40 entries fails", C(DiagComponentsList), "1 2 4 5 6 7 1 41", false},
        {"DiagComponentsList kind 0 with 60 entries", C(DiagComponentsList), "1 2 4 5 6 7 0 60" + Repeat(FC + " 4", 60),
         true},
        {"DiagComponentsList kind 1 with 40 entries", C(DiagComponentsList),
         "1 2 4 5 6 7 1 40" + Repeat(FC + " 4 5 6", 40), true},
        {"DiagXETestReportData is 119 units", C(DiagXETestReportData), Repeat("1", 119), true},
        {"DiagXETestReportData of 118 units fails", C(DiagXETestReportData), Repeat("1", 118), false},
        {"DiagXEFFTReportData is 65 units", C(DiagXEFFTReportData), Repeat("2", 65), true},
        {"a registration names its call-back target", C(RegForEventParams), "1 4 'name' 100 2 0 9", true},
    };
    for (const Case& c : cases) Check(c);
}

TEST(Records, ServiceRecords) {
    // EssConfigIndex kind 9950 is followed by three values that each bring their own kind, and
    // 9903 is a value with no data. In the mixed row they are a number, a text and an empty value.
    // A chain of three blocks takes 1 + 3 * (8 + 1) = 28 units, the flag after the last block
    // being 0. The flag 7 comes back as 1 because the record keeps only a pointer to the next
    // block and not the flag it was read from.
    const Case cases[] = {
        {"EssConfigIndex kind 9951 is one unit", C(EssConfigIndex), "9951", true},
        {"EssConfigIndex kind 9950 with three empty values is four units", C(EssConfigIndex), "9950 9903 9903 9903",
         true},
        {"EssConfigIndex kind 9950 with mixed values", C(EssConfigIndex), "9950 9901 5 9902 1 'a' 9903", true},
        {"EssConfigIndex value kind 9904 fails", C(EssConfigIndex), "9950 9904", false},
        {"EssConfigValue 9902 is a string", C(EssConfigValue), "9902 3 'abc'", true},
        {"NewRpcUnion kind 3 with three blocks ends with an absent link", C(NewRpcUnion),
         "3 " + BLOCK + " 1 " + BLOCK + " 1 " + BLOCK + " 0", true},
        {"a presence flag of 7 means present", C(NewRpcUnion), "3 " + BLOCK + " 7 " + BLOCK + " 0", true,
         "3 " + BLOCK + " 1 " + BLOCK + " 0"},
        {"NewRpcUnion kind 4 is bytes", C(NewRpcUnion), "4 3 'abc'", true},
        {"NewRpcUnion kind 5 is empty", C(NewRpcUnion), "5", true},
        {"NewRpcUnion kind 6 fails", C(NewRpcUnion), "6", false},
        {"NewRpcBlock holds at most 10 items", C(NewRpcUnion), "2 7 1 2 3 4 5 0 11", false},
        {"CounterXFerData with 31 entries fails", C(CounterXFerData), "1 2 3 31", false},
        {"CounterXFerData with one entry", C(CounterXFerData), "1 2 3 1 4 5 6 7 8 9 10 11", true},
        {"CounterStatusRptXferData above 40 entries fails", C(CounterStatusRptXferData), "1 2 3 4 41", false},
        {"SystemOperationParams kind 1 is empty", C(SystemOperationParams), "1 0 1", true},
        {"SystemOperationParams kind 3 fails", C(SystemOperationParams), "1 0 3", false},
        {"OnlineOfflineCallbackParams holds at most two enums", C(OnlineOfflineCallbackParams), "1 2 3 3 1 2 3", false},
        {"FtpCommand", C(FtpCommand), "1 1 'a' 0 2 'bc' 0", true},
    };
    for (const Case& c : cases) Check(c);
}

TEST(Records, StackOnlyRecords) {
    // How a kind without data is treated differs between unions: 0xFFFFFFFF is accepted by
    // TripleANotifyUnion but refused by StatusCode. The failing rows of routine 373 have the same
    // six units as the good one and change either the kind or the attribute, which shows that both
    // are checked. The four s8 of Copy 28 are -1, 1, -128 and 127, so both ends of the range have
    // to survive the widening to a unit.
    const Case cases[] = {
        {"JobAttNotifyUnion 490 carries Attr490", C(JobAttNotifyUnion), "490 1 1 4", true},
        {"JobAttNotifyUnion 491 carries Attr490", C(JobAttNotifyUnion), "491 1 0 1 7 4 5 9 3 2", true},
        {"call-back 256 fails on an id outside the list", C(JobAttChngNotifyParams), "1 2 15 0", false},
        {"call-back 256", C(JobAttChngNotifyParams), "1 2 100 0x1234", true},
        {"TripleANotifyUnion kind 26 carries a PIN", C(TripleANotifyUnion), "26 3 'abc'", true},
        {"TripleANotifyUnion kind 41 carries a PIN", C(TripleANotifyUnion), "41 0", true},
        {"TripleANotifyUnion kind 3 is one unit", C(TripleANotifyUnion), "3", true},
        {"TripleANotifyUnion kind 0xFFFFFFFF is one unit", C(TripleANotifyUnion), "0xFFFFFFFF", true},
        {"UIAttr450Union kind 2 is empty", C(UIAttr450Union), "2", true},
        {"UIAttr450Union kind 7 is empty", C(UIAttr450Union), "7", true},
        {"UIAttr450Union kind 8 fails", C(UIAttr450Union), "8", false},
        {"Copy 28: four s8 are four units", C(Copy28Args), "1 2 3 0 9 0xFFFFFFFF 1 0xFFFFFF80 127", true},
        {"routine 290 kind 21", C(RegServiceUnion), "21 1 2 3", true},
        {"routine 290 kind 22", C(RegServiceUnion), "22 1 2 3", true},
        {"routine 290 kind 20 fails", C(RegServiceUnion), "20 1 2 3", false},
        {"routine 373 kind 1, attribute 332", C(ScanCRUNotifyUnion), "1 332 1 4 5 6", true},
        {"routine 373 attribute 333 fails", C(ScanCRUNotifyUnion), "1 333 1 4 5 6", false},
        {"routine 373 kind 2 fails", C(ScanCRUNotifyUnion), "2 332 1 4 5 6", false},
        {"Copy 32: kind 0", C(Copy32Reply), "2 0 5 0 6", true},
        {"Copy 32: kind 1 fails", C(Copy32Reply), "2 0 5 1 6", false},
        {"Copy 37 kind 2 is a job", C(Copy37Reply), "2 1 2", true},
        {"Copy 37 kind 3 fails", C(Copy37Reply), "3", false},
        {"Diag 77 without the optional record", C(Diag77Args), "1 " + FC + " 5 0", true},
        {"Diag 77 with the optional record", C(Diag77Args), "1 " + FC + " 5 1 1 2 0 1 0 2 3 4 0 0 0 0", true},
        {"UI 10 is 54 units", C(UI10Args), Repeat("1", 54), true},
        {"CapabilityValueUnion service 21, attribute 241", C(CapabilityValueUnion), "21 241 1 2", true},
        {"CapabilityValueUnion service 5 fails", C(CapabilityValueUnion), "5", false},
        {"FaultCodeUnion kind 2 fails", C(FaultCodeUnion), "2", false},
        {"ENS 409 kind 2 is a tray medium", C(ENS409Args), "1 2 3 2 4 5 6 7 4 5 8 9 0", true},
    };
    for (const Case& c : cases) Check(c);
}

TEST(Records, TheReaderTakesTheSecondIdOfAnIdTwiceElement) {
    // The units are a count of 1, the outer id 37, the inner id 2 and one value. With equal ids,
    // as in the tables above, it could not be seen which of them selects the arm.
    Bytes in = Units("1 37 2 9");
    CopyServiceAVPSeq seq{};
    ASSERT_EQ(XdrDecodeChecked(XdrCopyServiceAVPSeq, &seq, in.data(), static_cast<uint16_t>(in.size())).ok, 1);
    // Has to be an ASSERT, because the lines below index into items.
    ASSERT_EQ(seq.count, 1u);
    EXPECT_EQ(seq.items[0].attributeId, 37u);
    EXPECT_EQ(seq.items[0].value.attributeId, 2u);
    // The value is stored in the arm that belongs to id 2. The outer id is kept as it was read but
    // has no influence on the arm, so the two may disagree after a decode.
    EXPECT_EQ(seq.items[0].value.arm.serviceId, 9u);
    XdrFreeRecord(XdrCopyServiceAVPSeq, &seq);
    EXPECT_EQ(seq.items, nullptr);
    EXPECT_EQ(seq.count, 0u);
}

TEST(Records, BuiltByHandWithTheHelpers) {
    // An id-twice element built with SetAvpId, a chain of blocks, a PIN that is too long.
    CopyServiceAVPSeq seq{};
    // XdrAllocSeq allocates the elements and also sets the count of the sequence. Nothing else
    // here does, and the encoded form starts with a 1.
    CopyServiceAVP* avp = XdrAllocSeq(seq, 1);
    // Writes the id into both places; setting only one of them by hand would give an element whose
    // two ids differ.
    SetAvpId(*avp, 37);
    avp->value.arm.enumValue = 5;
    Bytes out(XdrBufferSize, 0);
    XdrResult r = XdrEncodeChecked(XdrCopyServiceAVPSeq, &seq, out.data());
    ASSERT_EQ(r.ok, 1);
    out.resize(r.used);
    EXPECT_EQ(out, Units("1 37 37 5"));
    XdrFreeRecord(XdrCopyServiceAVPSeq, &seq);

    NewRpcUnion chain{};
    chain.kind = 3;
    // The first block is part of the union itself and only the following ones are allocated. That
    // is why the loop allocates two links for three blocks, and why next is the only link left to
    // check after the release.
    NewRpcBlockList* link = &chain.arm.newRpcBlockList;
    for (int i = 0; i < 3; ++i) {
        link->block.u32Value = 7;
        // The text can't stay null, since encoding would fail on it, and it can't point at the
        // literal, since XdrFreeRecord releases it.
        link->block.text = XdrDupString("");
        if (i < 2) {
            // The new link's other fields are not set here. The expected zeros for the five s16
            // and the absent link at the end both rely on XdrAllocate returning zeroed memory.
            link->next = static_cast<NewRpcBlockList*>(XdrAllocate(sizeof(NewRpcBlockList)));
            link = link->next;
        }
    }
    // Restores the full 1024 bytes after the resize above had cut the vector to 16; the encoder
    // assumes that much room behind the pointer.
    out.assign(XdrBufferSize, 0);
    r = XdrEncodeChecked(XdrNewRpcUnion, &chain, out.data());
    ASSERT_EQ(r.ok, 1);
    out.resize(r.used);
    const std::string built = "7 0 0 0 0 0 0 0";  // id 7, five zero s16, "", no items
    EXPECT_EQ(out, Units("3 " + built + " 1 " + built + " 1 " + built + " 0"));
    XdrFreeRecord(XdrNewRpcUnion, &chain);
    EXPECT_EQ(chain.arm.newRpcBlockList.next, nullptr);

    JobMngParameters job{};
    std::string pin(13, '7');
    // The record only borrows the characters of pin, so it must not be passed to XdrFreeRecord.
    // The same goes for the two texts below.
    job.pinNumber = pin.data();
    out.assign(XdrBufferSize, 0);
    r = XdrEncodeChecked(XdrJobMngParameters, &job, out.data());
    EXPECT_EQ(r.ok, 0);
    // Three units before the PIN and its length unit make 16 bytes; none of the 13 characters is
    // written.
    EXPECT_EQ(r.used, 16) << "fails after the PIN's length unit";

    EssConfigValue value{};
    value.kind = 9902;
    // 1100 is well under the maximum of 65535 that this arm allows, so the failure comes from the
    // buffer: 4 + 4 + 1100 = 1108 bytes.
    std::string text(1100, 'x');
    value.arm.text65535 = text.data();
    r = XdrEncodeChecked(XdrEssConfigValue, &value, out.data());
    EXPECT_EQ(r.ok, 0) << "a text past the end of the buffer";
    text.resize(1000);
    // The pointer is taken again because resizing a string may invalidate the old one.
    value.arm.text65535 = text.data();
    r = XdrEncodeChecked(XdrEssConfigValue, &value, out.data());
    EXPECT_EQ(r.ok, 1);
    // Kind 4, length 4 and 1000 characters, which need no padding.
    EXPECT_EQ(r.used, 1008);
}
