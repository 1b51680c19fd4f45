// The exported look-ups, session record and trail calls, over the library object.
#include "Ambrel32.h"
#include "app.h"
#include "string_table.h"

#include <cstring>

using ambrel::CAmbrelApp;
using ambrel::CSessionData;
using ambrel::CSessionTrail;

namespace {

// Passes AMBREL_TEXT_SIZE as the limit whatever the caller has, so the caller's buffer must be
// that large. A null buffer is skipped.
void Put(const std::string& text, char* buffer) {
    if (buffer) ambrel_detail::CopyCut(text.c_str(), buffer, AMBREL_TEXT_SIZE);
}

// A std::string may not be built from a null pointer, so null becomes empty text.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// N is the length of the member array, taken from its type. All N bytes are copied, terminator and
// the rest, so the buffer must hold the whole field and not just its text.
template <size_t N>
void PutField(const char (CSessionData::*field)[N], char* buffer) {
    if (!buffer) return;
    CAmbrelApp::Instance().WithSession([&](CSessionData& d, CSessionTrail&) {
        std::memcpy(buffer, d.*field, N);
        return 0;
    });
}

// The caller's text goes first, the fixed phrase second and the third stays empty: LogStopJob with
// "A" adds "A", "Stopped job" and "". The result is what the trail's Add returns.
int32_t Log(const char* text, const char* fixed) {
    return CAmbrelApp::Instance().WithSession(
        [&](CSessionData&, CSessionTrail& t) { return t.Add(Text(text), fixed, ""); });
}

}  // namespace

extern "C" {

// Call this before the look-ups; until then they find no loaded table.
AMBREL_API int32_t InitAmbrelDLL(void) { return CAmbrelApp::Instance().InitAmbrelDLL(); }
AMBREL_API void AmbrelTerminate(void) { CAmbrelApp::Instance().Terminate(); }

// Returns 0 even for an unknown code; the buffer then holds the unknown-fault text with the id.
AMBREL_API int32_t FindFltIdString(int32_t first, int32_t second, int32_t third, char* buffer) {
    Put(CAmbrelApp::Instance().FaultText(first, second, third), buffer);
    return 0;
}

// The last three numbers are ignored, so the answer equals that of FindStatusIdString for the
// first six.
AMBREL_API int32_t StatusCodeToString(int32_t n0, int32_t n1, int32_t n2, int32_t n3, int32_t n4, int32_t n5, int32_t,
                                      int32_t, int32_t, char* buffer) {
    const int32_t id[6] = {n0, n1, n2, n3, n4, n5};
    Put(CAmbrelApp::Instance().StatusText(id), buffer);
    return 0;
}

AMBREL_API int32_t FindStatusIdString(int32_t n0, int32_t n1, int32_t n2, int32_t n3, int32_t n4, int32_t n5,
                                      char* buffer) {
    const int32_t id[6] = {n0, n1, n2, n3, n4, n5};
    Put(CAmbrelApp::Instance().StatusText(id), buffer);
    return 0;
}

// A null name is looked up as an empty one. 0 means no match or no loaded table.
AMBREL_API int32_t GetServiceIdFromString(const char* name) { return CAmbrelApp::Instance().ServiceId(Text(name)); }

AMBREL_API int32_t GetServiceNameFromServiceId(int32_t serviceId, char* buffer) {
    Put(CAmbrelApp::Instance().ServiceName(serviceId), buffer);
    return 0;
}

AMBREL_API int32_t GetModuleEnumFromModuleName(const char* name) {
    return CAmbrelApp::Instance().ModuleEnum(Text(name));
}

AMBREL_API int32_t GetModuleNameFromId(int32_t moduleEnum, char* buffer) {
    Put(CAmbrelApp::Instance().ModuleName(moduleEnum), buffer);
    return 0;
}

// Gives the name, a space and the id as low half, comma, high half: name Tray with moduleId
// 0x00020005 reads "Tray 5,2". Without a name the buffer gets an empty text and the id is left
// out.
AMBREL_API int32_t SetModuleDescription2String(int32_t moduleEnum, uint32_t moduleId, char* buffer) {
    std::string name = CAmbrelApp::Instance().ModuleName(moduleEnum);
    if (!name.empty()) {
        char id[AMBREL_TEXT_SIZE];
        SetModuleId2String(moduleId, id);
        name += std::string(" ") + id;
    }
    Put(name, buffer);
    return 0;
}

AMBREL_API int32_t IsSession(void) {
    return CAmbrelApp::Instance().WithSession([](CSessionData& d, CSessionTrail&) { return d.IsSession() ? 1 : 0; });
}

AMBREL_API void GetSessionCreateDate(char* buffer) { PutField(&CSessionData::createDate, buffer); }
AMBREL_API void GetSessionCloseDate(char* buffer) { PutField(&CSessionData::closeDate, buffer); }
AMBREL_API void GetSessionStatus(char* buffer) { PutField(&CSessionData::status, buffer); }
AMBREL_API void GetProductName(char* buffer) { PutField(&CSessionData::product, buffer); }
AMBREL_API void GetSessionSerialNo(char* buffer) { PutField(&CSessionData::machineSerialNumber, buffer); }
AMBREL_API void GetSessionCustomerName(char* buffer) { PutField(&CSessionData::customerName, buffer); }
AMBREL_API void GetSessionID(char* buffer) { PutField(&CSessionData::id, buffer); }
AMBREL_API void GetSessionEmployeeNo(char* buffer) { PutField(&CSessionData::employeeNumber, buffer); }
AMBREL_API void GetSessionRemarks(char* buffer) { PutField(&CSessionData::remarks, buffer); }
AMBREL_API void GetSessionPath(char* buffer) { PutField(&CSessionData::path, buffer); }

// The number is returned as a copy, so the session lock is free again before the buffer is
// written; unlike the field copies above, this one is cut to AMBREL_TEXT_SIZE.
AMBREL_API void GetSessionMachinePhoneNo(char* buffer) {
    std::string phone =
        CAmbrelApp::Instance().WithSession([](CSessionData& d, CSessionTrail&) { return d.PhoneNumber(); });
    Put(phone, buffer);
}

// The session lock stays held while the summary is written, so the record cannot change halfway,
// and other session calls wait.
AMBREL_API int32_t WriteSessionDataToFile(const char* path) {
    return CAmbrelApp::Instance().WithSession(
        [&](CSessionData& d, CSessionTrail&) { return CSessionTrail::WriteSummary(Text(path), d); });
}

AMBREL_API void SetLoggerWithDirectory(int32_t on, const char* folder, const char* fileName) {
    // Boxes are collected under the session lock and shown after it, because a suite box needs
    // that lock to read the product name.
    ambrel::BoxQueue boxes;
    CAmbrelApp::Instance().WithSession([&](CSessionData&, CSessionTrail& t) {
        t.SetLoggerWithDirectory(on != 0, Text(folder), Text(fileName), boxes.Sink());
        return 0;
    });
    boxes.ShowAll();
}

AMBREL_API int32_t GetLoggerStatus(void) {
    return CAmbrelApp::Instance().WithSession([](CSessionData&, CSessionTrail& t) { return t.IsOn() ? 1 : 0; });
}

// Valid until this thread's next call.
AMBREL_API const char* GetFileName(void) {
    // The copy outlives the return and the session lock, so a trail change on another thread
    // cannot alter the returned text.
    thread_local std::string path;
    path = CAmbrelApp::Instance().WithSession([](CSessionData&, CSessionTrail& t) { return t.FullPath(); });
    return path.c_str();
}

AMBREL_API int32_t AddSessionTrailEntry(const char* text1, const char* text2, const char* text3) {
    return CAmbrelApp::Instance().WithSession(
        [&](CSessionData&, CSessionTrail& t) { return t.Add(Text(text1), Text(text2), Text(text3)); });
}

AMBREL_API void GetErrorDescription(int32_t code, char* buffer) { Put(ambrel::TrailCodeText(code), buffer); }

AMBREL_API int32_t LogEnterIntrusiveRoutine(const char* t) { return Log(t, "Entered Intrusive Routine"); }
AMBREL_API int32_t LogExitIntrusiveRoutine(const char* t) { return Log(t, "Exited Intrusive Routine"); }
AMBREL_API int32_t LogEnterNonIntrusiveSequence(const char* t) { return Log(t, "Entered Non Intrusive Routine"); }
AMBREL_API int32_t LogExitNonIntrusiveSequence(const char* t) { return Log(t, "Exited Non Intrusive Routine"); }
AMBREL_API int32_t LogPerformAction(const char* t) { return Log(t, "Called Perform Action"); }
AMBREL_API int32_t LogStartIntrusiveAction(const char* t) { return Log(t, "Started Intrusive Action"); }
AMBREL_API int32_t LogStopIntrusiveAction(const char* t) { return Log(t, "Stopped Intrusive Action"); }
AMBREL_API int32_t LogSubmitJob(const char* t) { return Log(t, "Submitted job"); }
AMBREL_API int32_t LogStopJob(const char* t) { return Log(t, "Stopped job"); }
AMBREL_API int32_t LogResumeJob(const char* t) { return Log(t, "Resumed job"); }
AMBREL_API int32_t LogDeleteJob(const char* t) { return Log(t, "Deleted job"); }

}  // extern "C"
