#pragma once
// The job-log writer: appends one JobLog row per call and returns that row's JobLogID;
// callable from C and C++.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Appends one row to JobLog through its own connection to the data source "Varnholt" and returns
// the new row's JobLogID, or -1 when the row could not be written. Texts are UTF-8 (a null pointer
// is empty text); times are seconds since 1970. Paper size, width and length, the project id and
// the project name are accepted and not stored: those columns stay NULL. `dynamic` non-zero opens
// the table as a dynamic cursor, zero as a dynaset. Never throws.
int vxLogJob(int dynamic, int paperSize, int paperWidth, int paperLength, const char* printerName,
             const char* userName, const char* machineName, const char* documentName, int64_t timeSubmitted,
             int32_t status, int32_t priority, int32_t totalPages, int64_t timeCompleted,
             int32_t jobState, int32_t accountChargedType, const char* accountChargedName,
             int32_t accountChargedId, double jobCost, int32_t projectId, const char* projectName,
             double jobLength, int color, int duplex, double width, double height, const char* printServer,
             const char* userGroup);

// The type of vxLogJob, for callers that resolve it at run time.
typedef int (*VxLogJobFn)(int, int, int, int, const char*, const char*, const char*, const char*, int64_t,
                          int32_t, int32_t, int32_t, int64_t, int32_t, int32_t,
                          const char*, int32_t, double, int32_t, const char*, double, int, int, double,
                          double, const char*, const char*);

#ifdef __cplusplus
}
#endif
