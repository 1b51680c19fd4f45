/* Brannoc32: the communications stack and the machine service API.
 *
 * Start-up and set-up calls, then one asynchronous call per machine service routine. A service
 * call encodes its argument record before it returns (the caller may free it at once) and
 * reports later, to the client window, with the service's result message or WM_TKV_CALL_FAILED
 * (1041; wParam the failure id, lParam 0 sent and then failed, 1 a call without a result
 * message failed, 2 refused before the call returned, 3 a waiting call failed while a call of
 * the same program that reports a result is still in flight: that call's own answer or failure
 * follows, so a receiver keeping one entry per call drops the second oldest, not the oldest).
 * Marks 2 and the export's 0 belong to the export's own call alone; another call failed while
 * an export runs carries 0 or 3. A service call returns 1 when the call was taken and 0 when it
 * was refused at once. Argument records are the machine API records of
 * OrvelApiXdr. Window handles are 32-bit values. */
#ifndef BRANNOC32_H
#define BRANNOC32_H

#include <stdint.h>

#ifdef __cplusplus
/* C linkage keeps the plain function names, so C and C++ callers bind to the same symbols. Default
   visibility exports them even when the library is built with hidden visibility. */
#define TKV_API extern "C" __attribute__((visibility("default")))
#else
/* C has no linkage specification, so only the visibility attribute is left here. */
#define TKV_API extern __attribute__((visibility("default")))
#endif

/* Start-up, termination and set-up */
TKV_API int32_t InitCoreDLL(uint32_t unused1, uint32_t unused2, uint32_t unused3);
/* May be called without a start and more than once; it then does nothing. After a start it shuts
   the driver down, ShutdownCorbel first and LibraryEnd last. From then on TKVConnectionType
   answers 3 and service calls are refused until the next start. */
TKV_API void TerminateTKVCore(void);
/* Set this before the first service call, because the outcome of a call is reported to this window
   and not through the return value. */
TKV_API void SetClientWindowHandle(uint32_t window);
/* Answers 3 before a start, after a refused start and after termination. Otherwise it is the type
   of the running stack, 0, 1 or 2, where 2 is stand-alone with the services at host 127. A second
   start with another type doesn't change it. */
TKV_API int32_t TKVConnectionType(void);
TKV_API int32_t ResyncPlatform(int32_t platform);
/* Replaces the client of program 0x20000038 with a new one at the same host, 2 for type 0 or 127
   for type 2. The number of programs with a client stays the same. Calls waiting in the old client
   are not carried over to the new one. */
TKV_API void ResyncUIClient(void);
/* Reaches the driver as SetSerialPortEx with the same argument. The result is not limited to 0 and
   1: the start-up test gets 7 from its fake driver. */
TKV_API int32_t SetSerialPort(int32_t open);
/* Reaches the driver as SetDatalinkPingEx with the same argument. */
TKV_API int32_t SetDatalinkPing(int32_t on);
TKV_API int32_t ShowCommConfigDlg(void);
/* The number goes to the driver as text, so "0123" keeps its leading zero. */
TKV_API int32_t DialPhoneNumber(const char* number);
/* Reaches the driver as ShowAdvancedFeatures, so look there for its effect. */
TKV_API int32_t RunRpcTests(void);
/* Returns before the reports are shown; they appear when the queued request is handled. A non-zero
   answer doesn't promise that they will: while a window titled "Runtime Reports" is open, the
   request is taken but shows nothing. */
TKV_API int32_t AccessRuntime(void);
/* The pointer is untyped, so the compiler accepts any record; the caller has to pass the right
   one. */
TKV_API int32_t FtpClientCall(void* transfer); /* an FtpCommand record */
/* Reads a value from the setup file; section and key match regardless of case. Returns the number
   of characters stored, without the terminator. A value or default that is too long is cut to size
   - 1 characters: "dflt" with size 3 stores "df" and returns 2. A result of size - 1 can therefore
   mean that text was lost. */
TKV_API uint32_t GetTkvProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                     uint32_t size);
/* Unlike the set-up calls above that go to the driver, this one answers 1 in the start-up test
   without a driver call. */
TKV_API int32_t SetupDlg(void);

/* Machine service calls */
TKV_API int32_t DiagSyncV1(void);
/* Each record pointer in this list is a plain void*, so a record of the wrong type compiles
   without a warning. Check the record against the routine whenever a call is copied or renamed. */
TKV_API int32_t DiagServiceRDTLOAValuesV1(void* arguments);
/* LOA and SOA routines often come as pairs whose names differ in one letter and whose signatures
   are the same, so the compiler can't notice a swap. */
TKV_API int32_t DiagServiceRDTSOAValuesV1(void* arguments);
/* The parameter is a pointer although it is named after an id: pass the address of the value, not
   the value cast to a pointer. */
TKV_API int32_t DiagReadShutdownFaults(void* moduleId);
TKV_API int32_t EnterIntrusiveRoutineV1(void* arguments);
TKV_API int32_t ExitIntrusiveRoutineV1(void* arguments);
TKV_API int32_t EnterNonIntrusiveSequenceV1(void* arguments);
TKV_API int32_t ExitNonIntrusiveSequenceV1(void* arguments);
TKV_API int32_t PerformActionV1(void* arguments);
TKV_API int32_t StartIntrusiveActionV1(void* arguments);
TKV_API int32_t StopIntrusiveActionV1(void* arguments);
TKV_API int32_t SubmitJobV1(void* arguments);
TKV_API int32_t StopJobV1(void* arguments);
TKV_API int32_t ResumeJobV1(void* arguments);
TKV_API int32_t DeleteJobV1(void* arguments);
TKV_API int32_t DeleteAllJobsV1(void* arguments);
TKV_API int32_t OpenSessionV1(void* arguments);
TKV_API int32_t CloseSessionV1(void* arguments);
TKV_API int32_t DiagChangeSystemModeV1(void* arguments);
TKV_API int32_t DiagCreateLogV1(void* arguments);
TKV_API int32_t DiagInitiateSysOperationV1(void* arguments);
TKV_API int32_t DiagEssVideoPathTransferV1(void* arguments);
TKV_API int32_t ResetCounterV1(void* arguments);
TKV_API int32_t DiagResetCounterGroupV1(void* arguments);
TKV_API int32_t ChangeCounterAttributeV1(void* arguments);
TKV_API int32_t ENSRegisterForServiceEventV1(void* arguments);
/* Takes the event id by value, while the other registrations take a record. */
TKV_API int32_t ENSRegisterForEvent(uint32_t eventId);
TKV_API int32_t ENSRegForCapStateTransEventV1(void* arguments);
TKV_API int32_t ENSRegisterForServiceAttributeChangedEventV1(void* arguments);
TKV_API int32_t ENSRegisterForJobAttributeChangedEventV1(void* arguments);
TKV_API int32_t ENSRegisterForAllJobsAttributeChangedEventV1(void* arguments);
TKV_API int32_t ENSRegisterForAllJobsInServiceAttributeChangedEventV1(void* arguments);
TKV_API int32_t ENSRegisterForDocumentAttributeChangedEventV1(void* arguments);
TKV_API int32_t ENSRegForSrvObjAttChngEventV1(void* arguments);
TKV_API int32_t ENSUnregisterForServiceEventV1(void* arguments);
/* Takes its id by value, as ENSRegisterForEvent does. */
TKV_API int32_t ENSUnregisterForEvent(uint32_t eventId);
TKV_API int32_t ENSUnregisterForServiceAttributeChangedEventV1(void* arguments);
TKV_API int32_t ENSUnregisterForJobAttributeChangedEventV1(void* arguments);
/* Spelt AllJob, while the registering call has AllJobs. These are exported C names, so callers
   bind to the exact spelling and a change to either breaks them. */
TKV_API int32_t ENSUnregisterForAllJobAttributeChangedEventV1(void* arguments);
TKV_API int32_t ENSUnregisterForAllJobsInServiceAttributeChangedEventV1(void* arguments);
/* Writes to the caller's record, so the record must be writable. A record passed with serviceId 0
   comes back with 34 when the connection type is 1 and with 18 when it is 0 or 2. */
TKV_API int32_t ENSUnregForSrvObjAttChngEventV1(void* arguments);
TKV_API int32_t SMGetBasicServiceStateV1(void* arguments);
TKV_API int32_t SMListBasicServiceJobsV1(void* arguments);
TKV_API int32_t SMListPlatformIdsV1(void);
TKV_API int32_t SMClearStatusV1(void* arguments);
TKV_API int32_t SMListStatusesV1(void* arguments);
TKV_API int32_t SMGetSWVersionV1(void);
TKV_API int32_t SMSystemSyncV1(void* arguments);
TKV_API int32_t SMServiceLOAValuesV1(void* arguments);
TKV_API int32_t SMServiceSOAValuesV1(void* arguments);
TKV_API int32_t SMPowerSaverCompletedV1(void* arguments);
TKV_API int32_t ChangeSystemModeV1(void* arguments);
TKV_API int32_t SMInitiateSysOperationV1(void* arguments);
TKV_API int32_t SMListPlatformsV1(void);
TKV_API int32_t SMProcessConfigurationV1(void* arguments);
TKV_API int32_t SMSetSWVersionV1(void* arguments);
TKV_API int32_t SMInstallRequestV1(void* arguments);
TKV_API int32_t ESSPlatformManagerGetSWVersionV1(void);
TKV_API int32_t ESSPMChangeSystemModeV1(void* arguments);
TKV_API int32_t ESSPMOnlineOfflineV1(void* arguments);
TKV_API int32_t ESSPMInitiateOperationV1(void* arguments);
TKV_API int32_t ESSPlatformManagerSetTimeDateV1(void* arguments);
TKV_API int32_t ESSPlatformManagerListObjectAttributesV1(void* arguments);
TKV_API int32_t ESSPlatformManagerLOAValuesV1(void* arguments);
TKV_API int32_t ESSPlatformManagerSOAValuesV1(void* arguments);
TKV_API int32_t ESSPMProcessConfigurationV1(void* arguments);
TKV_API int32_t ESSPMConfigLOAValuesV1(void* arguments);
TKV_API int32_t ESSPMDetectedConfigLOAValuesV1(void* arguments);
TKV_API int32_t ESSPMWatchDogPingV1(void);
TKV_API int32_t QMPlatformManagerGetSWVersionV1(void);
TKV_API int32_t QMPlatformManagerEnterPowerSaverModeV1(void* arguments);
TKV_API int32_t QMPlatformManagerLOAValuesV1(void* arguments);
TKV_API int32_t QMPMProcessConfigurationV1(void* arguments);
TKV_API int32_t QMPlatformManagerSOAValuesV1(void* arguments);
/* An answer arrives as WM_TKV_COPY_RESULT. After termination the call returns 0 and the client
   window gets one WM_TKV_CALL_FAILED with failure id 1060. */
TKV_API int32_t CopyPingV1(void);
TKV_API int32_t CopyListObjectAttributesV1(void* arguments);
TKV_API int32_t CopyServiceLOAValuesV1(void* arguments);
TKV_API int32_t CopyServiceSOAValuesV1(void* arguments);
TKV_API int32_t CopyDeleteJobV1(void* arguments);
TKV_API int32_t CopyCreateJobV1(void* arguments);
TKV_API int32_t CopyPauseJobV1(void* arguments);
TKV_API int32_t CopyResumeJobV1(void* arguments);
TKV_API int32_t CopySubmitJobV1(void* arguments);
TKV_API int32_t CopyCreateDocumentV1(void* arguments);
TKV_API int32_t CopyDeleteDocumentV1(void* arguments);
TKV_API int32_t CopyListJobsV1(void* arguments);
TKV_API int32_t ScanPingV1(void);
TKV_API int32_t ScanServiceLOAValuesV1(void* arguments);
TKV_API int32_t ScanServiceSOAValuesV1(void* arguments);
/* Takes no record, so nothing in the call can name a single job; StopJobV1 and CopyPauseJobV1 do
   take one. */
TKV_API int32_t ScanServiceStopV1(void);
TKV_API int32_t ScanServiceResumeV1(void);
TKV_API int32_t ScanServiceListJobsV1(void* arguments);
TKV_API int32_t ScanServiceCRULOAValuesV1(void* arguments);
TKV_API int32_t ScanServiceCRUSOAValuesV1(void* arguments);
TKV_API int32_t ScanProcessConfigurationV1(void* arguments);
TKV_API int32_t MarkServiceLOAValues(void* arguments);
TKV_API int32_t MarkServiceSOAValues(void* arguments);
TKV_API int32_t MarkModuleLOAValues(void* arguments);
TKV_API int32_t MarkModuleSOAValues(void* arguments);
TKV_API int32_t MarkCRULOAValues(void* arguments);
/* Carries the V1 suffix that MarkCRULOAValues lacks. The suffix is part of the exported name, so
   evening out the names would break existing callers. */
TKV_API int32_t MarkCRUSOAValuesV1(void* arguments);
TKV_API int32_t MarkOutputLOAValues(void* arguments);
TKV_API int32_t MarkTrayLOAValues(void* arguments);
TKV_API int32_t MarkTraySOAValues(void* arguments);
TKV_API int32_t MarkStop(void);
TKV_API int32_t MarkResume(void);
TKV_API int32_t MarkCapabilityDefaultsLOAValuesV1(void* arguments);
/* C linkage has neither namespaces nor overloads, so this general name is taken in each program
   that includes the header. */
TKV_API int32_t RetryV1(void);
TKV_API int32_t MarkProcessConfigurationV1(void* arguments);
TKV_API int32_t IPPingV1(void);
TKV_API int32_t IPServiceLOAValuesV1(void* arguments);
TKV_API int32_t IPServiceSOAValuesV1(void* arguments);
TKV_API int32_t IPProcessConfigurationV1(void* arguments);
TKV_API int32_t UIClientPingV1(void);
/* Goes to program 0x20000038. It can return 1 while the client is still looking up the server's
   port; the call then waits in the client, and ResyncUIClient leaves the new client without it. */
TKV_API int32_t UIClientGetSWVersionV1(void);
TKV_API int32_t UIClientServiceLOAValuesV1(void* arguments);
TKV_API int32_t UIClientListObjectAttributesV1(void* arguments);
TKV_API int32_t UIClientChangeSystemModeV1(void* arguments);
TKV_API int32_t UIClientInitiateOperationV1(void* arguments);
TKV_API int32_t VideoManagerServiceLOAValuesV1(void* arguments);
TKV_API int32_t VideoManagerServiceSOAValuesV1(void* arguments);
TKV_API int32_t VMProcessConfigurationV1(void* arguments);
TKV_API int32_t ListJobsV1(void* arguments);
TKV_API int32_t QueueDeleteJobV1(void* arguments);
TKV_API int32_t EssConfigGetSimpleObjectV1(void* arguments);
TKV_API int32_t EssConfigSetSimpleObjectV1(void* arguments);
TKV_API int32_t EssConfigGetColumnarObjectV1(void* arguments);
TKV_API int32_t EssConfigSetColumnarObjectV1(void* arguments);
TKV_API int32_t EssConfigGetNextRowIndexV1(void* arguments);
TKV_API int32_t EssConfigSearchNextV1(void* arguments);
TKV_API int32_t EssConfigSearchNextAndGetV1(void* arguments);
TKV_API int32_t ESSConfigGetESSCounterListV1(void* arguments);
TKV_API int32_t ESSConfigGetESSCounterV1(void* arguments);
/* Close in name to GetESSCounterListV1 and ESSConfigGetESSCounterListV1. All three have the same
   signature, so a mix-up shows only at run time. */
TKV_API int32_t GetCounterListV1(void* arguments);
TKV_API int32_t GetCounterV1(void* arguments);
TKV_API int32_t ModifyDisplayableV1(void* arguments);
TKV_API int32_t GetESSCounterListV1(void* arguments);
TKV_API int32_t GetESSCounterV1(void* arguments);
TKV_API int32_t ESSModifyDisplayableV1(void* arguments);
TKV_API int32_t ESSResetCounterGroupV1(void* arguments);
TKV_API int32_t EssGetTotalLoggedV1(void);
TKV_API int32_t EssGetSDFaultLogV1(void* arguments);
TKV_API int32_t EssGetSDFaultDescV1(void* arguments);
TKV_API int32_t EssGetErrWrngLogV1(void* arguments);
TKV_API int32_t EssGetErrWrngDescV1(void* arguments);
/* Takes no argument, so the caller can't limit what is reset, whereas ESSResetCounterGroupV1 takes
   a record. */
TKV_API int32_t EssResetLogV1(void);
TKV_API int32_t EssGetLastResetTimeV1(void);
TKV_API int32_t FaultLogListFaultsV1(void* arguments);
TKV_API int32_t FaultLogDeclareFaultV1(void* arguments);
TKV_API int32_t FaultLogResetV1(void);
TKV_API int32_t RegRegisterV1(void* arguments);
TKV_API int32_t RegUnRegisterV1(void* arguments);
TKV_API int32_t RegListSEV1(void* arguments);
/* This call and the next two start with Req, the registry calls around them with Reg; callers need
   the exact spelling. */
TKV_API int32_t ReqQuerySEV1(void* arguments);
TKV_API int32_t ReqListPlatformSEV1(void* arguments);
TKV_API int32_t ReqQueryPlatformSEV1(void* arguments);
TKV_API int32_t RegListAllSEV1(void);
TKV_API int32_t CRUMgrLOAValuesV1(void* arguments);
TKV_API int32_t CRUMgrSOAValuesV1(void* arguments);
TKV_API int32_t TripleAGetAccountV1(void* arguments);
TKV_API int32_t TripleAServiceLOAValuesV1(void* arguments);
TKV_API int32_t TripleAFindNextAccountV1(void* arguments);
TKV_API int32_t TripleAAccountLOAValuesV1(void* arguments);
TKV_API int32_t TripleAResetZNAPINV1(void* arguments);
/* Takes no record, unlike the ListObjectAttributes calls of the Copy, UIClient and
   ESSPlatformManager groups. */
TKV_API int32_t RDTMgrServiceListObjectAttributesV1(void);
TKV_API int32_t RDTMgrServiceLOAValuesV1(void* arguments);
/* Works only in stand-alone, type 2, where a client for this program exists. The answer is
   WM_TKV_MACHINE_NOTIFY with wParam 8 and lParam pointing to an SWVersion record; copy what you
   need while handling the message. In type 0 the call returns 0 and reports failure id 0 with
   lParam 2. */
TKV_API int32_t TKVGetSWVersionV1(void);

#endif /* BRANNOC32_H */
