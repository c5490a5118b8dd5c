/*
 * Pairs event ids with their message texts in one constant array and hands it out through a single
 * accessor. The markers %1 to %4 stand for strings supplied with the event, so their numbers fix
 * the order to pass them in: kEvtJobReadFailed takes the job second and the last error third.
 * Entries ascend by full id, so the top two bits, the severity in a Windows event id, group them
 * first.
 */
#include "service/kit/HaldsvcMessages.h"

namespace {
// Each text ends with a line break, as the message compiler leaves it.
constexpr platform::MessageEntry kMessages[] = {
    {kEvtServiceStatus, "Varnholt Service Status: %1.\r\n"},
    {kEvtInstalled, "Varnholt Service successfully installed by %1.\r\n"},
    {kEvtRemoved, "Varnholt Service successfully removed by %1.\r\n"},
    {kEvtError, "Error %1, %2\r\n"},
    {kEvtServiceStarted, "Service started.\r\n"},
    {kEvtServiceStopped, "Service stopped\r\n"},
    {kEvtRestartingService, "Restarting service \"%1\"\r\n"},
    {kEvtUnexpectedError, "Unexpected error at line %1 of %2, %3\r\n"},
    {kEvtCannotConnectRegistry, "Can't connect to registry %1 because %2\r\n"},
    {kEvtCannotCreateRegistryKey, "Can't create registry key %1 because %2\r\n"},
    {kEvtCannotSetRegistryEntry, "Can't set registry entry %1 because %2\r\n"},
    {kEvtCreateServiceFailed, "Call to CreateService() failed with %1 at line %2 of %3\r\n"},
    {kEvtJobReadFailed, "%1 Failed to read Job %2, Last Error: %3, Other Data: %4\r\n"},
    {kEvtPageCountTimedOut, "Page Count Engine timed out and was terminated for job: %1, Job saved to: %2.\r\n"},
    {kEvtDatabaseOpenFailed, "There was an error opening the database: %1, %2\r\n"},
    {kEvtPageCountNoPages, "Page Count Engine found no pages in job: %1, Job saved to: %2.\r\n"},
    {kEvtUncountableNotSaved, "Job that could not be counted was not saved: %1, because %2.\r\n"},
    {kEvtUncountableJob, "Job could not be counted: %1; %2.\r\n"},
    {kEvtDatabaseWriteFailed, "The database refused to record a print job: %1, %2\r\n"},
    {kEvtUserRowOfAnotherAccount, "A print job's owner has no user row of its own: %1; %2.\r\n"},
};
}  // namespace

// The span views the static array without copying it, so it stays valid for the whole run.
std::span<const platform::MessageEntry> HaldsvcMessageTable() { return kMessages; }
