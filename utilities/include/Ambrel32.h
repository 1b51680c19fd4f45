/* Ambrel32: the suite's shared utilities.
 *
 * Setup-file access, the lookup tables (fault codes, status codes, services,
 * modules) and their look-ups, number and paper-size converters, the session
 * record and session trail, the suite's message box, the program launcher and the
 * test password dialog.
 *
 * Text results are copied into the caller's buffer. Where no size is passed the
 * buffer must hold AMBREL_TEXT_SIZE characters: at most 259 characters and the
 * terminating zero are written. C++ callers should prefer the overloads at the end
 * of this header, which take the buffer's size.
 *
 * Window handles are the platform's 32-bit HWND values.
 */
#ifndef AMBREL32_H
#define AMBREL32_H

#include <stddef.h>
#include <stdint.h>

#if defined(AMBREL_BUILDING)
#define AMBREL_API __attribute__((visibility("default")))
#else
#define AMBREL_API
#endif

#define AMBREL_TEXT_SIZE 260

#ifdef __cplusplus
extern "C" {
#endif

/* Setup file (default "tkvsetup32.ini" in the suite directory). */
AMBREL_API void SetTkvIniName(const char* name);
AMBREL_API uint32_t GetTkvProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                        uint32_t size);
AMBREL_API int32_t WriteTkvProfileString(const char* section, const char* key, const char* value);
AMBREL_API int32_t GetTkvProfileInt(const char* section, const char* key, int32_t defaultValue);

/* Library start: loads the tables, reads the session record, starts the trail. */
AMBREL_API int32_t InitAmbrelDLL(void);
AMBREL_API void AmbrelTerminate(void);

/* Look-ups. */
AMBREL_API int32_t FindFltIdString(int32_t first, int32_t second, int32_t third, char* buffer);
AMBREL_API int32_t StatusCodeToString(int32_t n0, int32_t n1, int32_t n2, int32_t n3, int32_t n4, int32_t n5,
                                      int32_t n6, int32_t n7, int32_t n8, char* buffer);
AMBREL_API int32_t FindStatusIdString(int32_t n0, int32_t n1, int32_t n2, int32_t n3, int32_t n4, int32_t n5,
                                      char* buffer);
AMBREL_API int32_t GetServiceIdFromString(const char* name);
AMBREL_API int32_t GetServiceNameFromServiceId(int32_t serviceId, char* buffer);
AMBREL_API int32_t GetModuleEnumFromModuleName(const char* name);
AMBREL_API int32_t GetModuleNameFromId(int32_t moduleEnum, char* buffer);
AMBREL_API int32_t SetModuleId2String(uint32_t moduleId, char* buffer);
AMBREL_API int32_t SetModuleDescription2String(int32_t moduleEnum, uint32_t moduleId, char* buffer);

/* Converters. */
AMBREL_API int32_t GetIdString(uint32_t first, uint32_t second, uint32_t third, char* buffer);
AMBREL_API int32_t FloatToString(double value, char* buffer);
AMBREL_API uint32_t GetSizeFromPaperSelection(int32_t selection);
AMBREL_API void GetDiagnosticName(int32_t programId, char* buffer);
AMBREL_API void GetPreftoolName(char* buffer);

/* Component self-registration entries: there are no class objects. */
AMBREL_API int32_t DllGetClassObject(const void* classId, const void* interfaceId, void** object);
AMBREL_API int32_t DllCanUnloadNow(void);
AMBREL_API int32_t DllRegisterServer(void);

/* Session record (buffers as large as the field: at most 260). */
AMBREL_API int32_t IsSession(void);
AMBREL_API void GetSessionCreateDate(char* buffer);
AMBREL_API void GetSessionCloseDate(char* buffer);
AMBREL_API void GetSessionStatus(char* buffer);
AMBREL_API void GetProductName(char* buffer);
AMBREL_API void GetSessionSerialNo(char* buffer);
AMBREL_API void GetSessionCustomerName(char* buffer);
AMBREL_API void GetSessionID(char* buffer);
AMBREL_API void GetSessionEmployeeNo(char* buffer);
AMBREL_API void GetSessionRemarks(char* buffer);
AMBREL_API void GetSessionPath(char* buffer);
AMBREL_API void GetSessionMachinePhoneNo(char* buffer);
AMBREL_API int32_t WriteSessionDataToFile(const char* path);

/* Session trail; results are the trail codes described by GetErrorDescription. */
AMBREL_API void SetLoggerWithDirectory(int32_t on, const char* folder, const char* fileName);
AMBREL_API int32_t GetLoggerStatus(void);
AMBREL_API const char* GetFileName(void);
AMBREL_API int32_t AddSessionTrailEntry(const char* text1, const char* text2, const char* text3);
AMBREL_API void GetErrorDescription(int32_t code, char* buffer);
AMBREL_API int32_t LogEnterIntrusiveRoutine(const char* text);
AMBREL_API int32_t LogExitIntrusiveRoutine(const char* text);
AMBREL_API int32_t LogEnterNonIntrusiveSequence(const char* text);
AMBREL_API int32_t LogExitNonIntrusiveSequence(const char* text);
AMBREL_API int32_t LogPerformAction(const char* text);
AMBREL_API int32_t LogStartIntrusiveAction(const char* text);
AMBREL_API int32_t LogStopIntrusiveAction(const char* text);
AMBREL_API int32_t LogSubmitJob(const char* text);
AMBREL_API int32_t LogStopJob(const char* text);
AMBREL_API int32_t LogResumeJob(const char* text);
AMBREL_API int32_t LogDeleteJob(const char* text);

/* Message box: returns 1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No. */
AMBREL_API int32_t QuillonMessageBox(uint32_t owner, const char* text, uint32_t style);
AMBREL_API int32_t QuillonMessageBox1(const char* text, uint32_t style);
AMBREL_API intptr_t MyDlgProc(uint32_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);

/* Launcher: above 31 when the program started, else the program-start error. */
AMBREL_API uint32_t QuillonWinExec(const char* commandLine, uint32_t showState, int32_t showErrors);

/* Test password dialog: 1 when an accepted code was entered, 2 when cancelled. */
AMBREL_API int32_t ShowPasswordDialog(uint32_t owner, int32_t mode, int32_t caseSensitive, const char* password);
AMBREL_API int32_t ShowPasswordDialogEx(uint32_t owner, int32_t mode, int32_t ignored, int32_t number1, int32_t number2,
                                        int32_t number3, const char* text);

#ifdef __cplusplus
}

#include <cstring>

/* Overloads that take the buffer's size and cut the text to fit. */
namespace ambrel_detail {
inline void CopyCut(const char* text, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}
}  // namespace ambrel_detail

#define AMBREL_SIZED(call)                       \
    char text_[AMBREL_TEXT_SIZE];                \
    int32_t result_ = (call);                    \
    ambrel_detail::CopyCut(text_, buffer, size); \
    return result_

inline int32_t FindFltIdString(int32_t a, int32_t b, int32_t c, char* buffer, size_t size) {
    AMBREL_SIZED(FindFltIdString(a, b, c, text_));
}
inline int32_t StatusCodeToString(const int32_t id[9], char* buffer, size_t size) {
    AMBREL_SIZED(StatusCodeToString(id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], text_));
}
inline int32_t FindStatusIdString(const int32_t id[6], char* buffer, size_t size) {
    AMBREL_SIZED(FindStatusIdString(id[0], id[1], id[2], id[3], id[4], id[5], text_));
}
inline int32_t GetServiceNameFromServiceId(int32_t id, char* buffer, size_t size) {
    AMBREL_SIZED(GetServiceNameFromServiceId(id, text_));
}
inline int32_t GetModuleNameFromId(int32_t moduleEnum, char* buffer, size_t size) {
    AMBREL_SIZED(GetModuleNameFromId(moduleEnum, text_));
}
inline int32_t SetModuleDescription2String(int32_t moduleEnum, uint32_t moduleId, char* buffer, size_t size) {
    AMBREL_SIZED(SetModuleDescription2String(moduleEnum, moduleId, text_));
}
inline int32_t GetIdString(uint32_t a, uint32_t b, uint32_t c, char* buffer, size_t size) {
    AMBREL_SIZED(GetIdString(a, b, c, text_));
}
inline int32_t FloatToString(double value, char* buffer, size_t size) { AMBREL_SIZED(FloatToString(value, text_)); }
inline void GetDiagnosticName(int32_t programId, char* buffer, size_t size) {
    char text_[AMBREL_TEXT_SIZE];
    GetDiagnosticName(programId, text_);
    ambrel_detail::CopyCut(text_, buffer, size);
}
inline void GetErrorDescription(int32_t code, char* buffer, size_t size) {
    char text_[AMBREL_TEXT_SIZE];
    GetErrorDescription(code, text_);
    ambrel_detail::CopyCut(text_, buffer, size);
}

#undef AMBREL_SIZED

#endif /* __cplusplus */

#endif /* AMBREL32_H */
