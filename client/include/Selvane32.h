/* Selvane32: the diagnostic client library.
 *
 * A diagnostic program calls InitSystem to make sure the interface manager (Trellan32) runs and
 * to register as its client, then calls machine services through the exports; each answer
 * arrives later as the program's own reply message to its reply window, carrying the decoded
 * record, valid until the message returns. SelvaneTerminateSession ends the session. Every
 * export takes and returns 32-bit values, catches everything and never raises; window handles
 * and message numbers are uint32_t. */
#ifndef SELVANE32_H
#define SELVANE32_H

#include <stdint.h>

#ifdef __cplusplus
#define SELVANE_API extern "C" __attribute__((visibility("default")))
#else
#define SELVANE_API extern __attribute__((visibility("default")))
#endif

/* Start-up and session */
/* The manager's new client count, -1 when no manager answered or the registration failed.
 * loadType 2 starts the light manager's command line with " /CUSTOMER " and extraText. */
SELVANE_API int32_t InitSystem(int32_t unused1, int32_t unused2, int32_t loadType, const char* extraText);
/* As InitSystem; the extra text stays as it was. */
SELVANE_API int32_t InitSelvaneDLL(int32_t unused1, int32_t unused2, int32_t loadType);
/* Non-zero when the manager answered a ping; with retry, pings for up to 20 s. */
SELVANE_API int32_t RegisterToTrellanEx(int32_t retry);
SELVANE_API int32_t RegisterToTrellan(void);
SELVANE_API int32_t PingTrellan(void);
/* Closes the manager whatever its client count. */
SELVANE_API int32_t UnconditionalShutdown(void);
/* Removes this program's client, closes the manager when it was the last, frees the binding:
 * 1 when the binding was freed, 0 when the library was not bound. */
SELVANE_API int32_t SelvaneTerminateSession(void);

/* Registration and forwarding. Each call takes the reply target (the window to answer and the
 * message number to answer it with, at most 65535) and, where named, a pointer to the argument
 * record of the type beside it; the record is only read, and may be freed when the call returns.
 * The result is TRUE when the interface manager took the request, FALSE when it refused it, the
 * call failed, or the request could not travel (a record that does not encode whole, a reply
 * message above 65535, a category above 32767). The answer arrives later as the reply message,
 * lParam pointing at the decoded record, valid until the message returns. */

/* Event-id and notify registration */
SELVANE_API int32_t SELVANERegisterForEvent(uint32_t replyWindow, uint32_t replyMessage, uint32_t eventId);
SELVANE_API int32_t SELVANEUnRegisterForEvent(uint32_t replyWindow, uint32_t replyMessage, uint32_t eventId);
SELVANE_API int32_t SELVANERegisterForNotify(uint32_t replyWindow, uint32_t replyMessage,
                                             uint32_t category); /* a NotifyCategory */
SELVANE_API int32_t SELVANEUnRegisterForNotify(uint32_t replyWindow, uint32_t replyMessage,
                                               uint32_t category); /* a NotifyCategory */

/* Typed event registration: the registrations carry "TKV" as their EventCallbackTarget's
 * name, which the caller leaves unset; the caller's record is not written */
SELVANE_API int32_t SELVANERegisterForEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                              const void* record); /* RegForEventParams */
SELVANE_API int32_t SELVANERegisterForServiceEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                     const void* record); /* RegForSrvEventParams */
SELVANE_API int32_t SELVANERegisterForJobEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                 const void* record); /* RegForJobEventParams */
SELVANE_API int32_t SELVANERegisterForAllJobsEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                     const void* record); /* RegForAllJobsEventParams */
SELVANE_API int32_t SELVANERegisterForAllJobsInServiceEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                              const void* record); /* RegForAllJobsInSrvEventParams */
SELVANE_API int32_t SELVANERegisterForServiceAttributeChangedEventV1(
    uint32_t replyWindow, uint32_t replyMessage, const void* record); /* RegForSrvAttChngEventParams */
SELVANE_API int32_t SELVANERegForSrvObjAttChngEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                      const void* record); /* RegForSrvObjAttChngEventParams */
SELVANE_API int32_t SELVANERegisterForJobAttributeChangedEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                                 const void* record); /* RegForJobAttChngEventParams */
SELVANE_API int32_t SELVANERegisterForAllJobsAttributeChangedEventV1(
    uint32_t replyWindow, uint32_t replyMessage, const void* record); /* RegForAllJobsAttChngEventParams */
SELVANE_API int32_t SELVANERegisterForAllJobsInServiceAttributeChangedEventV1(
    uint32_t replyWindow, uint32_t replyMessage, const void* record); /* RegForAllJobsInSrvAttChngEventParams */
SELVANE_API int32_t SELVANERegisterForDocumentEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                      const void* record); /* RegForDocEventParams */
SELVANE_API int32_t SELVANERegisterForCapabilityStateTransitionEventV1(
    uint32_t replyWindow, uint32_t replyMessage, const void* record); /* RegForCapStateTransEventParams */
SELVANE_API int32_t SELVANEUnregisterForServiceEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                       const void* record); /* UnregSrvEventParams */
SELVANE_API int32_t SELVANEUnregisterForEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                const void* record); /* UnregEventParams */
SELVANE_API int32_t SELVANEUnregisterForJobEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                   const void* record); /* UnregJobEventParams */
SELVANE_API int32_t SELVANEUnregisterForAllJobEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                      const void* record); /* UnregAllJobEventParams */
SELVANE_API int32_t SELVANEUnregisterForAllJobsInServiceEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                                const void* record); /* UnregAllJobsInSrvEventParams */
SELVANE_API int32_t SELVANEUnregisterDocumentEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                     const void* record); /* UnregDocEventParams */
SELVANE_API int32_t SELVANEUnregisterForCapabilityStateTransitionEventV1(
    uint32_t replyWindow, uint32_t replyMessage, const void* record); /* UnregCapStateTransEventParams */
SELVANE_API int32_t SELVANEUnregisterForServiceAttributeChangedEventV1(
    uint32_t replyWindow, uint32_t replyMessage, const void* record); /* UnregSrvAttChngEventParams */
SELVANE_API int32_t SELVANEUnregForSrvObjAttChngEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                        const void* record); /* UnregSrvObjAttChngEventParams */
SELVANE_API int32_t SELVANEUnregisterForJobAttributeChangedEventV1(uint32_t replyWindow, uint32_t replyMessage,
                                                                   const void* record); /* UnregJobAttChngEventParams */
SELVANE_API int32_t SELVANEUnregisterForAllJobsAttributeChangedEventV1(
    uint32_t replyWindow, uint32_t replyMessage, const void* record); /* UnregAllJobAttChngEventParams */
SELVANE_API int32_t SELVANEUnregisterForAllJobsInServiceAttributeChangedEventV1(
    uint32_t replyWindow, uint32_t replyMessage, const void* record); /* UnregAllJobsInSrvAttChngEventParams */
SELVANE_API int32_t SELVANEUnregisterForDocumentAttributeChangedEventV1(
    uint32_t replyWindow, uint32_t replyMessage, const void* record); /* UnregDocAttChngEventParams */
SELVANE_API int32_t SELVANERegisterForDocumentAttributeChangedEventV1(
    uint32_t replyWindow, uint32_t replyMessage, const void* record); /* returns 0, calls nothing */

/* Forwarding, one group per machine service */
/* Diagnostics service: TrellanForwardDiagCall */
SELVANE_API int32_t SELVANEDiagSyncV1(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t SELVANEEnterIntrusiveRoutineV1(uint32_t replyWindow, uint32_t replyMessage,
                                                   const void* record); /* DiagActivityParams */
SELVANE_API int32_t SELVANEExitIntrusiveRoutineV1(uint32_t replyWindow, uint32_t replyMessage,
                                                  const void* record); /* DiagActivityParams */
SELVANE_API int32_t SELVANEEnterNonIntrusiveSequenceV1(uint32_t replyWindow, uint32_t replyMessage,
                                                       const void* record); /* DiagActivityParams */
SELVANE_API int32_t SELVANEExitNonIntrusiveSequenceV1(uint32_t replyWindow, uint32_t replyMessage,
                                                      const void* record); /* DiagActivityParams */
SELVANE_API int32_t SELVANEPerformActionV1(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* DiagCommandParams */
SELVANE_API int32_t SELVANEStartIntrusiveActionV1(uint32_t replyWindow, uint32_t replyMessage,
                                                  const void* record); /* DiagCommandParams */
SELVANE_API int32_t SELVANEStopIntrusiveActionV1(uint32_t replyWindow, uint32_t replyMessage,
                                                 const void* record); /* DiagCommandParams */
SELVANE_API int32_t SELVANESubmitJobV1(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* DiagSubmitJobParams */
SELVANE_API int32_t SELVANEStopJobV1(uint32_t replyWindow, uint32_t replyMessage, const void* record);   /* JobId */
SELVANE_API int32_t SELVANEResumeJobV1(uint32_t replyWindow, uint32_t replyMessage, const void* record); /* JobId */
SELVANE_API int32_t SELVANEDeleteJobV1(uint32_t replyWindow, uint32_t replyMessage, const void* record); /* JobId */
SELVANE_API int32_t SELVANEDeleteAllJobsV1(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* SessionKey */
SELVANE_API int32_t SELVANEOpenSessionV1(uint32_t replyWindow, uint32_t replyMessage,
                                         const void* record); /* DiagOpenSessionParams */
SELVANE_API int32_t SELVANECloseSessionV1(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* DiagClientParams */
SELVANE_API int32_t SELVANEResetCounterV1(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* TKVCounterParams */
SELVANE_API int32_t SELVANEResetCounterGroupV1(uint32_t replyWindow, uint32_t replyMessage,
                                               const void* record); /* TKVCounterGroupParams */
SELVANE_API int32_t SELVANEChangeCounterAttributeV1(uint32_t replyWindow, uint32_t replyMessage,
                                                    const void* record); /* TKVCounterAttribute */
SELVANE_API int32_t SELVANEChangeSystemModeV1(uint32_t replyWindow, uint32_t replyMessage,
                                              const void* record); /* TKVSystemModeParams */
SELVANE_API int32_t SELVANEInitiateSysOperationV1(uint32_t replyWindow, uint32_t replyMessage,
                                                  const void* record); /* TKVSysOperationParams */
SELVANE_API int32_t SELVANEEssVideoPathTransferV1(uint32_t replyWindow, uint32_t replyMessage,
                                                  const void* record); /* EssVideoPathTransferParams */
SELVANE_API int32_t SELVANECreateLogV1(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* DiagCreateLogParameters */
SELVANE_API int32_t SELVANERDTLOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* AttributeSeq */
SELVANE_API int32_t SELVANERDTSOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* DiagRDTSOAParameters */
SELVANE_API int32_t ClientReadShutdownFaults(uint32_t replyWindow, uint32_t replyMessage);

/* Counters utility: TrellanForwardCountersCall */
SELVANE_API int32_t CTRGetCounterListV1(uint32_t replyWindow, uint32_t replyMessage,
                                        const void* record); /* CounterTypeRequest */
SELVANE_API int32_t CTRGetCounterV1(uint32_t replyWindow, uint32_t replyMessage, const void* record); /* CounterReq */
SELVANE_API int32_t CTRModifyDisplayableV1(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* CounterDisplayReq */

/* ESS configuration utility: TrellanForwardEssConfigCall */
SELVANE_API int32_t TKVEssConfigGetSimpleObjectV1(uint32_t replyWindow, uint32_t replyMessage,
                                                  const void* record); /* EssConfigGetSimpleObjectParams */
SELVANE_API int32_t TKVEssConfigSetSimpleObjectV1(uint32_t replyWindow, uint32_t replyMessage,
                                                  const void* record); /* EssConfigSetSimpleObjectParams */
SELVANE_API int32_t TKVEssConfigGetColumnarObjectV1(uint32_t replyWindow, uint32_t replyMessage,
                                                    const void* record); /* EssConfigGetColumnarObjectParams */
SELVANE_API int32_t TKVEssConfigSetColumnarObjectV1(uint32_t replyWindow, uint32_t replyMessage,
                                                    const void* record); /* EssConfigSetColumnarObjectParams */
SELVANE_API int32_t TKVEssConfigGetNextRowIndexV1(uint32_t replyWindow, uint32_t replyMessage,
                                                  const void* record); /* EssConfigGetNextRowIndexParams */
SELVANE_API int32_t TKVEssConfigSearchNextV1(uint32_t replyWindow, uint32_t replyMessage,
                                             const void* record); /* EssConfigSearchNextParams */
SELVANE_API int32_t TKVEssConfigSearchNextAndGetV1(uint32_t replyWindow, uint32_t replyMessage,
                                                   const void* record); /* EssConfigSearchNextAndGetParams */
SELVANE_API int32_t TKVEssConfigGetCounterListV1(uint32_t replyWindow, uint32_t replyMessage,
                                                 const void* record); /* CounterTypeRequest */
SELVANE_API int32_t TKVEssConfigGetCounterV1(uint32_t replyWindow, uint32_t replyMessage,
                                             const void* record); /* CounterReq */

/* ESS fault log: TrellanForwardEssFaultLogCall */
SELVANE_API int32_t ESSFLTGetTotalLoggedV1(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t ESSFLTGetSDFaultLogV1(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* EssLogRequestParams */
SELVANE_API int32_t ESSFLTGetSDFaultDescV1(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* EssFaultDescParams */
SELVANE_API int32_t ESSFLTGetErrWrngLogV1(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* EssLogRequestParams */
SELVANE_API int32_t ESSFLTGetErrWrngDescV1(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* EssErrWrngDescParams */
SELVANE_API int32_t ESSFLTResetLogV1(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t ESSFLTGetLastResetTimeV1(uint32_t replyWindow, uint32_t replyMessage);

/* ESS counters utility: TrellanForwardEssCountersCall */
SELVANE_API int32_t EssCTRGetCounterListV1(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* CounterTypeRequest */
SELVANE_API int32_t EssCTRGetCounterV1(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* CounterReq */
SELVANE_API int32_t EssCTRModifyDisplayableV1(uint32_t replyWindow, uint32_t replyMessage,
                                              const void* record); /* CounterDisplayReq */
SELVANE_API int32_t EssCTRResetCounterGroupV1(uint32_t replyWindow, uint32_t replyMessage,
                                              const void* record); /* CounterTypeRequest */

/* System manager: TrellanForwardSysManagerCall */
SELVANE_API int32_t SMGetBasicServiceState(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* ServiceId */
SELVANE_API int32_t SMListBasicServiceJobs(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* ListBSJobParameters */
SELVANE_API int32_t SMListStatuses(uint32_t replyWindow, uint32_t replyMessage, const void* record); /* LongNatural */
SELVANE_API int32_t SMClearStatus(uint32_t replyWindow, uint32_t replyMessage,
                                  const void* record); /* ClearStatusParameters */
SELVANE_API int32_t SMServiceLOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* AttributeSeq */
SELVANE_API int32_t SMListPlatformIds(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t SMGetSWVersion(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t SMSetSWVersion(uint32_t replyWindow, uint32_t replyMessage,
                                   const void* record); /* ExternalVersionStruct */
SELVANE_API int32_t SMSystemSync(uint32_t replyWindow, uint32_t replyMessage,
                                 const void* record); /* SMSystemSyncParams */
SELVANE_API int32_t SMServiceSOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* SMServiceSOAParameters */
SELVANE_API int32_t ChangeSystemMode(uint32_t replyWindow, uint32_t replyMessage,
                                     const void* record); /* SystemModeParameters */
SELVANE_API int32_t SMProcessConfiguration(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* ProcessConfigParameters */
SELVANE_API int32_t SMInitiateSysOperation(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* SystemOperationParams */
SELVANE_API int32_t SMListPlatforms(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t SMInstallRequest(uint32_t replyWindow, uint32_t replyMessage, const void* record); /* ServiceId */

/* Print engine (Mark): TrellanForwardMarkCall */
SELVANE_API int32_t SELVANEPeServiceSOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                              const void* record); /* MarkWriteAVPSeq */
SELVANE_API int32_t SELVANEPeServiceLOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                              const void* record); /* AttributeSeq */
SELVANE_API int32_t SELVANEPeModuleLOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                             const void* record); /* MarkModuleLOAParameters */
SELVANE_API int32_t SELVANEPeTrayLOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* MarkTrayLOAParameters */
SELVANE_API int32_t SELVANEPeModuleSOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                             const void* record); /* MarkModuleWriteParams */
SELVANE_API int32_t SELVANEPeCRULOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* MarkCRULOAParameters */
SELVANE_API int32_t SELVANEPeCRUSOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* MarkCRUSOAParameters */
SELVANE_API int32_t SELVANEPeOutputLOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                             const void* record); /* MarkOutputLOAParameters */
SELVANE_API int32_t SELVANEPeTraySOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* MarkTraySOAParameters */
SELVANE_API int32_t SELVANEPeStop(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t SELVANEPeProcessConfigurationV1(uint32_t replyWindow, uint32_t replyMessage,
                                                    const void* record); /* ProcessConfigParameters */
SELVANE_API int32_t SELVANEPeResume(uint32_t replyWindow, uint32_t replyMessage);

/* Scan: TrellanForwardScanCall */
SELVANE_API int32_t SCANIfcPingV1(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t SCANIfcSOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* ScanServiceSOAParameters */
SELVANE_API int32_t SCANIfcResumeV1(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t SCANIfcStopV1(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t SCANIfcLOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* AttributeSeq */
SELVANE_API int32_t SCANIfcListJobsV1(uint32_t replyWindow, uint32_t replyMessage,
                                      const void* record); /* BasicServiceJobState */
SELVANE_API int32_t SCANIfcCRULOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* ScanCRULOAParameters */
SELVANE_API int32_t SCANIfcCRUSOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* ScanCRUSOAParameters */
SELVANE_API int32_t SCANIfcProcessConfigurationV1(uint32_t replyWindow, uint32_t replyMessage,
                                                  const void* record); /* ProcessConfigParameters */

/* Copy: TrellanForwardCopyCall */
SELVANE_API int32_t COPYIfcPingV1(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t COPYIfcListObjectAttributesV1(uint32_t replyWindow, uint32_t replyMessage,
                                                  const void* record); /* ObjectId */
SELVANE_API int32_t COPYIfcLOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* AttributeSeq */
SELVANE_API int32_t COPYIfcSOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* CopyServiceSOAParameters */
SELVANE_API int32_t COPYIfcCreateJobV1(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* CopyCreateJobParameters */
SELVANE_API int32_t COPYIfcPauseJobV1(uint32_t replyWindow, uint32_t replyMessage,
                                      const void* record); /* JobMngParameters */
SELVANE_API int32_t COPYIfcResumeJobV1(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* JobMngParameters */
SELVANE_API int32_t COPYIfcSubmitJobV1(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* JobMngParameters */
SELVANE_API int32_t COPYIfcCreateDocumentV1(uint32_t replyWindow, uint32_t replyMessage,
                                            const void* record); /* CopyCreateDocumentParameters */
SELVANE_API int32_t COPYIfcDeleteDocumentV1(uint32_t replyWindow, uint32_t replyMessage,
                                            const void* record); /* DeleteDocumentParameters */
SELVANE_API int32_t COPYIfcListJobsV1(uint32_t replyWindow, uint32_t replyMessage,
                                      const void* record); /* ListJobsParameters */

/* Image processing: TrellanForwardIPCall */
SELVANE_API int32_t IPSIfcLOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                      const void* record); /* AttributeSeq */
SELVANE_API int32_t IPSIfcSOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                      const void* record); /* IPServiceSOAParameters */
SELVANE_API int32_t IPProcessConfiguration(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* ProcessConfigParameters */

/* User-interface client: TrellanForwardUICall */
SELVANE_API int32_t UIIfcGetSWVersionV1(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t UIIfcLOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                     const void* record); /* AttributeSeq */
SELVANE_API int32_t UIIfcChangeSystemModeV1(uint32_t replyWindow, uint32_t replyMessage,
                                            const void* record); /* PMSystemModeParams */
SELVANE_API int32_t UIIfcInitiateOperationV1(uint32_t replyWindow, uint32_t replyMessage,
                                             const void* record); /* PMSystemOperationParams */

/* Fault log: TrellanForwardFaultLogCall */
SELVANE_API int32_t FaultLogSvcListFaultsV1(uint32_t replyWindow, uint32_t replyMessage,
                                            const void* record); /* FaultLogParams */
SELVANE_API int32_t FaultLogSvcResetV1(uint32_t replyWindow, uint32_t replyMessage);

/* Accounting: TrellanForwardTripleACall */
SELVANE_API int32_t TripleAIfcAccountLOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                                 const void* record); /* TripleAAccountLOAParameters */
SELVANE_API int32_t TripleAIfcGetAccountV1(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* PINNumber */
SELVANE_API int32_t TripleAIfcFindNextAccountV1(uint32_t replyWindow, uint32_t replyMessage,
                                                const void* record); /* TripleAFindAccountParams */
SELVANE_API int32_t TripleAIfcLOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* AttributeSeq */
SELVANE_API int32_t TripleAResetZNAPINV1(uint32_t replyWindow, uint32_t replyMessage,
                                         const void* record); /* PINNumber */

/* Platform manager: TrellanForwardQMPlatformManagerCall */
SELVANE_API int32_t QMPMSvcGetSWVersionV1(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t QMPMLOAValuesV1(uint32_t replyWindow, uint32_t replyMessage, const void* record); /* AttributeSeq */
SELVANE_API int32_t QMPMSOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                    const void* record); /* QMPlatformManagerWriteAVPSeq */
SELVANE_API int32_t QMPMProcessConfiguration(uint32_t replyWindow, uint32_t replyMessage,
                                             const void* record); /* ProcessConfigParameters */

/* Video manager: TrellanForwardVideoManagerCall */
SELVANE_API int32_t VideoManagerSvcLOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                               const void* record); /* AttributeSeq */
SELVANE_API int32_t VideoManagerSvcSOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                               const void* record); /* VMServiceWriteAVPSeq */
SELVANE_API int32_t VMProcessConfiguration(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* ProcessConfigParameters */

/* Service registry: TrellanForwardRegCall */
SELVANE_API int32_t RegSvcListSEV1(uint32_t replyWindow, uint32_t replyMessage, const void* record); /* SEType */
SELVANE_API int32_t RegSvcReqListPlatformSEV1(uint32_t replyWindow, uint32_t replyMessage,
                                              const void* record); /* ListPlatformSEParams */
SELVANE_API int32_t RegSvcListAllSEV1(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t RegSvcQuerySEV1(uint32_t replyWindow, uint32_t replyMessage, const void* record); /* ServiceId */

/* Job queue utility: TrellanForwardQueueCall */
SELVANE_API int32_t SELVANEListJobsV1(uint32_t replyWindow, uint32_t replyMessage,
                                      const void* record); /* ListJobsParameters */
SELVANE_API int32_t QSvcDeleteJobV1(uint32_t replyWindow, uint32_t replyMessage,
                                    const void* record); /* JobMngParameters */

/* Replaceable-unit manager: TrellanForwardCRUMgrCall */
SELVANE_API int32_t CfgCRUMgrLOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                         const void* record); /* CRUMgrLOAParameters */
SELVANE_API int32_t CfgCRUMgrSOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                         const void* record); /* CRUMgrSOAParameters */

/* Multifunction print: TrellanForwardMFPrintCall */
SELVANE_API int32_t MFPrintCreateJobV1(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* MFPrintJobAVPSeq */
SELVANE_API int32_t MFPrintJobSOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* MFPrintJobSOAParameters */
SELVANE_API int32_t MFPrintCreateDocumentV1(uint32_t replyWindow, uint32_t replyMessage,
                                            const void* record); /* MFPrintCreateDocumentParameters */
SELVANE_API int32_t MFPrintDocumentSOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                               const void* record); /* MFPrintDocumentSOAParameters */
SELVANE_API int32_t MFPrintSubmitJobV1(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* JobMngParameters */
SELVANE_API int32_t MFPrintCreateImageV1(uint32_t replyWindow, uint32_t replyMessage,
                                         const void* record); /* MFPrintCreateImageParameters */
SELVANE_API int32_t MFPrintImageSOAValuesV1(uint32_t replyWindow, uint32_t replyMessage,
                                            const void* record); /* MFPrintImageSOAParameters */
SELVANE_API int32_t MFPrintStartImageTransferV1(uint32_t replyWindow, uint32_t replyMessage,
                                                const void* record); /* ImageId */
SELVANE_API int32_t MFPrintImageAvailableV1(uint32_t replyWindow, uint32_t replyMessage,
                                            const void* record); /* ImageAvailableParameters */
SELVANE_API int32_t MFPrintImageSubmissionCompleteV1(uint32_t replyWindow, uint32_t replyMessage,
                                                     const void* record); /* ImageId */
SELVANE_API int32_t MFPrintDocumentSubmissionCompleteV1(uint32_t replyWindow, uint32_t replyMessage,
                                                        const void* record); /* DocSubCompleteParameters */
SELVANE_API int32_t MFPrintJobSubmissionCompleteV1(uint32_t replyWindow, uint32_t replyMessage,
                                                   const void* record); /* JobSubCompleteParameters */

/* ESS platform manager: TrellanForwardESSPlatformManagerCall */
SELVANE_API int32_t ESSPMChangeSystemMode(uint32_t replyWindow, uint32_t replyMessage,
                                          const void* record); /* PMSystemModeParams */
SELVANE_API int32_t ESSPMOnlineOffline(uint32_t replyWindow, uint32_t replyMessage,
                                       const void* record); /* OnlineOfflineParams */
SELVANE_API int32_t ESSPMInitiateOperation(uint32_t replyWindow, uint32_t replyMessage,
                                           const void* record); /* PMSystemOperationParams */
SELVANE_API int32_t ESSPlatformManagerSetTimeDate(uint32_t replyWindow, uint32_t replyMessage,
                                                  const void* record); /* TimeValue */
SELVANE_API int32_t ESSPlatformManagerListObjectAttributes(uint32_t replyWindow, uint32_t replyMessage,
                                                           const void* record); /* ObjectId */
SELVANE_API int32_t ESSPlatformManagerLOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                                const void* record); /* AttributeSeq */
SELVANE_API int32_t ESSPlatformManagerSOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                                const void* record); /* ESSPlatformManagerWriteAVPSeq */
SELVANE_API int32_t ESSPMProcessConfiguration(uint32_t replyWindow, uint32_t replyMessage,
                                              const void* record); /* ProcessConfigParameters */
SELVANE_API int32_t ESSPlatformManagerGetSWVersion(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t ESSPMConfigLOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                         const void* record); /* AttributeSeq */
SELVANE_API int32_t ESSPMDetectedConfigLOAValues(uint32_t replyWindow, uint32_t replyMessage,
                                                 const void* record); /* AttributeSeq */
SELVANE_API int32_t ESSPMWatchDogPing(uint32_t replyWindow, uint32_t replyMessage);
SELVANE_API int32_t ReadShutdownFaults(uint32_t replyWindow, uint32_t replyMessage); /* as ClientReadShutdownFaults */

/* Configuration queries and control. Each call is answered at once: it blocks until the
 * interface manager has answered, and no reply message follows. A query answers from the
 * manager's configuration model, and fails (its failure value: 0, null, or a zeroed record) when
 * the manager has none yet, names nothing the model knows, or does not answer.
 *
 * A query that returns a pointer returns one into a result holder of the calling thread, valid
 * until the next call on that thread of a query that uses the same holder (the two serial-number
 * queries share one, and so do the two tray queries); copy what you need before. A failed query
 * leaves its holder empty. */

/* Records passed or returned by value: laid out, and their fields named, as the records of the
 * same name (less the prefix) of the XDR codec. */
typedef struct SelvaneModuleId {
    uint16_t u16Value;
    uint16_t u16Value2;
} SelvaneModuleId;
typedef SelvaneModuleId SelvaneMediumSize; /* a medium's two dimensions */
typedef struct SelvaneServiceModuleId {
    uint32_t serviceId;
    SelvaneModuleId moduleId;
} SelvaneServiceModuleId;
typedef struct SelvaneServiceModuleEnum {
    uint32_t serviceId;
    uint32_t enumValue; /* a module kind */
} SelvaneServiceModuleEnum;
typedef struct SelvaneTrayId {
    SelvaneModuleId moduleId;
    uint16_t u16Value;
} SelvaneTrayId;
typedef struct SelvaneNaturalTriple {
    uint16_t u16Value;
    uint16_t u16Value2;
    uint16_t u16Value3;
} SelvaneNaturalTriple;
typedef struct SelvanePlatformVersionStruct {
    struct {
        uint8_t u8Value;
        uint16_t u16Value;
        uint8_t u8Value2;
        uint16_t u16Value2;
    } rec;
    struct {
        uint32_t kind; /* which arm: 0 arm0, 1 versionAVPSeq, 2 and 3 arm2 */
        union {
            struct {
                SelvaneNaturalTriple naturalTriple;
                uint32_t u32Value, u32Value2, u32Value3, u32Value4, u32Value5;
            } arm0;
            struct {
                uint32_t count;
                void* items; /* VersionAttUnion elements */
            } versionAVPSeq;
            struct {
                SelvaneNaturalTriple naturalTriple;
                uint32_t u32Value;
            } arm2;
        } arm;
    } platformVersionUnion;
} SelvanePlatformVersionStruct;

/* Configuration queries: TrellanQueryConfiguration */
SELVANE_API uint32_t SELVANECfgGetProductCfg(void);
SELVANE_API const void* SELVANECfgGetModuleId(const void* record); /* ModuleQuery */
SELVANE_API uint8_t DIAGCfgGetModuleNumberOfTrays(SelvaneServiceModuleId module);
SELVANE_API const void* SELVANECfgGetServiceModuleSeq(uint32_t serviceId); /* ModuleSeq */
SELVANE_API uint32_t SELVANECfgGetSystemCfg(void);
SELVANE_API int32_t IsModuleInCurrentConfig(SelvaneServiceModuleEnum module);
SELVANE_API uint32_t SELVANECfgGetMarketRgn(void);
SELVANE_API uint32_t SELVANECfgGetNumberOfServices(void);
SELVANE_API const void* SELVANECfgGetPlatformIdList(void); /* PlatformIdList */
SELVANE_API const void* SELVANECfgGetServiceListSeq(void); /* ServiceIdList */
SELVANE_API uint32_t DIAGCfgGetServiceNumberOfModules(uint32_t serviceId);
SELVANE_API uint32_t DIAGCfgGetModuleType(SelvaneServiceModuleId module);
SELVANE_API const char* DIAGCfgGetModuleSerialNumber(SelvaneServiceModuleId module);
SELVANE_API const char* DIAGCfgGetSystemSerialNumber(void);
SELVANE_API uint8_t DIAGCfgGetModuleNumberOfBins(SelvaneServiceModuleId module);
SELVANE_API uint16_t DIAGCfgGetModuleNumberOfNVMIndexes(SelvaneServiceModuleId module);
SELVANE_API uint16_t DIAGCfgGetModuleNumberOfTags(SelvaneServiceModuleId module);
SELVANE_API const void* DIAGCfgGetModuleTagSequence(SelvaneServiceModuleId module); /* TagSequence */
SELVANE_API uint16_t DIAGCfgGetModuleNumberOfComponents(SelvaneServiceModuleId module);
SELVANE_API uint16_t DIAGCfgGetModuleNumberOfCRUs(SelvaneServiceModuleId module);
SELVANE_API const void* DIAGCfgGetTraySeq(SelvaneTrayId tray);             /* MarkTrayAVPSeq */
SELVANE_API const void* DIAGCfgGetMatchingTraySeq(SelvaneMediumSize size); /* MarkTrayAVPSeq */
SELVANE_API const void* DIAGCfgGetSAKOSettings(uint32_t serviceId);        /* MarkSAKOSettingsAVPSeq */
SELVANE_API int32_t IsIot55ppmConfigured(void);
SELVANE_API int32_t IsPlatformInConfig(uint32_t platformId);
SELVANE_API int32_t IsScannerInConfig(void);
/* Platform 0's version; what it points to stays valid until the next call on the thread. */
SELVANE_API SelvanePlatformVersionStruct DIAGCfgGetSwVersion(uint32_t platformId);

/* Control: TrellanControl. TRUE when the manager took the operation. */
/* The workstation's connection: 0 Local, 1 Remote, 2 Stand Alone; 3 when no manager answered. */
SELVANE_API uint32_t SELVANEGetConnectionType(void);
SELVANE_API int32_t SELVANEPeRetry(void);
/* Drops the link and dials number (a TkvRedialNumber; empty: the stored number), as a new
 * number for a non-zero flag; FALSE for a text that cannot be dialled, and nothing is dropped. */
SELVANE_API int32_t SELVANEHangUpAndDial(uint32_t flag, const char* number); /* TkvRedialNumber */
SELVANE_API int32_t DiagSvcPopClientList(void);
SELVANE_API int32_t CloseJobQueueDialog(void);
SELVANE_API int32_t ShowSystemStatusDialog(void);
SELVANE_API int32_t SELVANERunFtpCommand(const void* record); /* FtpCommand */
SELVANE_API int32_t SELVANEEnableComm(uint32_t on);
SELVANE_API int32_t SELVANESetSerialPort(uint32_t on);
SELVANE_API int32_t SELVANEReSyncUI(void);
SELVANE_API int32_t SELVANEAccessRuntime(void);
SELVANE_API int32_t ShowTrayCfgDialog(void);
SELVANE_API int32_t ShowJobQueueDialog(void);
SELVANE_API int32_t SELVANEReInitCommunications(void);
/* The session's ReturnStatus: 3 until the machine answered an open-session request, and when
 * no manager answered. */
SELVANE_API uint32_t SELVANEGetSessionStatus(void);

/* NVM download */
typedef struct NvmOperationResult {
    int32_t code;      /* 0 success, 1 not available */
    char text[256];    /* empty, or the reason; NUL-terminated */
    uint32_t reserved; /* 0 */
} NvmOperationResult;

/* Asks the interface manager to load the machine's NVM values for the caller. By file transfer
 * (loadMethod 2, or OSTRAND LoadMethod "Ftp" in the setup file): the reply message is posted to
 * the reply window with wParam 65535 when the file is ready. Otherwise through the diagnostics
 * service: the reply message is posted with wParam 0 to 100 as the load goes on, and the values
 * arrive as NVM notifications. Nothing is returned; with no manager nothing follows. */
SELVANE_API void ClientLoadNVMCurrentValues(uint32_t loadMethod, uint32_t replyWindow, uint32_t replyMessage);
/* As ClientLoadNVMCurrentValues, then {0, "", 0} whatever happened. */
SELVANE_API NvmOperationResult NVMStartDownLoad(uint32_t loadMethod, uint32_t replyWindow, uint32_t replyMessage);
/* The older NVM interface, kept with fixed answers; the arguments are not used. */
SELVANE_API NvmOperationResult NVMCancelDownLoad(uint32_t loadMethod, uint32_t replyWindow,
                                                 uint32_t replyMessage); /* {0, "", 0} */
SELVANE_API NvmOperationResult NVMWriteNVM(uint32_t loadMethod, uint32_t replyWindow,
                                           uint32_t replyMessage); /* {0, "", 0} */
SELVANE_API NvmOperationResult
NVMLoadFile(uint32_t loadMethod, uint32_t replyWindow,
            uint32_t replyMessage); /* a box, then {1, "Function Not yet available", 0} */
SELVANE_API int32_t NVMInitializeServiceNVM(uint32_t unused1, uint32_t unused2, uint32_t unused3,
                                            uint32_t unused4); /* 0 */
SELVANE_API int32_t NVMAccessInit(void);                       /* 1 */
SELVANE_API int32_t NVMCleanup(void);                          /* 1 */
SELVANE_API int32_t NVMInitializeExit(void);                   /* 1 */
SELVANE_API void* GetNVMListReference(void);                   /* always null: no list is kept here */

/* The access stub */
SELVANE_API int32_t SELVANEAuthorizeAccess(uint32_t value); /* returns 0 */

/* Result callbacks: one routine under 54 names; each returns at once and changes nothing */
SELVANE_API void AAASvcAVPSeqResult(uint32_t value);
SELVANE_API void AAASvcAccountAvpSeqResult(uint32_t value);
SELVANE_API void AAASvcAccountReturnResult(uint32_t value);
SELVANE_API void AAASvcFindReturnResult(uint32_t value);
SELVANE_API void AAASvcReturnStatusCallbackResult(uint32_t value);
SELVANE_API void AAASvcReturnStatusResult(uint32_t value);
SELVANE_API void CopySvcAVPSeqResult(uint32_t value);
SELVANE_API void CopySvcDocIdResult(uint32_t value);
SELVANE_API void CopySvcJobIdResult(uint32_t value);
SELVANE_API void CopySvcJobListResult(uint32_t value);
SELVANE_API void CopySvcLOAResult(uint32_t value);
SELVANE_API void CopySvcReturnStatusResult(uint32_t value);
SELVANE_API void CopySvcSOAResult(uint32_t value);
SELVANE_API void CruMgrSvcAVPSeqResult(uint32_t value);
SELVANE_API void CruMgrSvcSOAStatusResult(uint32_t value);
SELVANE_API void FaultLogSvcFaultListResult(uint32_t value);
SELVANE_API void FaultLogSvcReturnStatusResult(uint32_t value);
SELVANE_API void IPSvcAVPSeqResult(uint32_t value);
SELVANE_API void IPSvcSOAStatusResult(uint32_t value);
SELVANE_API void PeSvcAVPSeqResult(uint32_t value);
SELVANE_API void PeSvcCRUAVPSeqResult(uint32_t value);
SELVANE_API void PeSvcModuleAVPSeqResult(uint32_t value);
SELVANE_API void PeSvcOutputAVPSeqResult(uint32_t value);
SELVANE_API void PeSvcReturnStatusResult(uint32_t value);
SELVANE_API void PeSvcSOAStatusResult(uint32_t value);
SELVANE_API void PeSvcTrayAVPSeqResult(uint32_t value);
SELVANE_API void QSvcGetJobValuesResult(uint32_t value);
SELVANE_API void QSvcLOAResult(uint32_t value);
SELVANE_API void QSvcListJobsResult(uint32_t value);
SELVANE_API void QSvcReturnStatusResult(uint32_t value);
SELVANE_API void QmPlatformMgrAVPSeqResult(uint32_t value);
SELVANE_API void QmPlatformMgrSOAStatusResult(uint32_t value);
SELVANE_API void QmPlatformMgrSwResult(uint32_t value);
SELVANE_API void RegistrySvcServiceIdResult(uint32_t value);
SELVANE_API void ScanSvcAVPSeqResult(uint32_t value);
SELVANE_API void ScanSvcCruAVPSeqResult(uint32_t value);
SELVANE_API void ScanSvcJobListResult(uint32_t value);
SELVANE_API void ScanSvcReturnStatusResult(uint32_t value);
SELVANE_API void ScanSvcSOAStatusResult(uint32_t value);
SELVANE_API void SysMgrEnterPowerSaverModeStatusResult(uint32_t value);
SELVANE_API void SysMgrJobIdListResult(uint32_t value);
SELVANE_API void SysMgrPlatformIdListResult(uint32_t value);
SELVANE_API void SysMgrReturnStatusResult(uint32_t value);
SELVANE_API void SysMgrSMServiceAVPSeqResult(uint32_t value);
SELVANE_API void SysMgrSOAStatusResult(uint32_t value);
SELVANE_API void SysMgrServiceIdListResult(uint32_t value);
SELVANE_API void SysMgrStatusListResult(uint32_t value);
SELVANE_API void SysMgrSystemModeStatusResult(uint32_t value);
SELVANE_API void SysMgrVersionStructNotifyResult(uint32_t value);
SELVANE_API void UISvcAVPSeqResult(uint32_t value);
SELVANE_API void UISvcReturnStatusCallbackResult(uint32_t value);
SELVANE_API void UISvcSwVersionResult(uint32_t value);
SELVANE_API void VideoMgrSvcAvpSeqResult(uint32_t value);
SELVANE_API void VideoMgrSvcSOAStatusResult(uint32_t value);

#endif
