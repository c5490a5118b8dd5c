/*
 * Carries one set of job values from a test into the log call and checks them again in the
 * database. A test changes the fields it cares about, CallLogJob passes them by position through
 * whichever function pointer it is given, linked or resolved at run time, and ExpectRow reads the
 * row with the returned id and compares it with the same record. The texts are bare pointers, so
 * what they point at must live until both calls are done.
 */
#pragma once
// One vxLogJob call's arguments as a record, and the checks both test programs share.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/CJobLogSet.h"
#include "joblog/Jornel.h"
#include "platform/odbc/Database.h"

struct JobArgs {
  int dynamic = 0;
  int paperSize = 9, paperWidth = 2100, paperLength = 2970;  // not stored
  const char* printer = "P1";
  const char* user = "alice";
  const char* machine = "WS-07";
  const char* document = "report.pdf";
  std::int64_t submitted = 1700000000;
  std::int32_t status = 0x10;
  std::int32_t priority = 1;
  std::int32_t pages = 6;
  std::int64_t completed = 1700000042;
  std::int32_t state = 3;
  std::int32_t chargedType = 2;
  const char* chargedName = "alice";
  std::int32_t chargedId = 17;
  double cost = 0.6;
  std::int32_t projectId = 5;           // not stored
  const char* projectName = "Apollo";   // not stored
  double length = 11.69;
  int color = 1, duplex = 0;
  double width = 8.27, height = 11.69;
  const char* server = "print-a";
  const char* group = "staff";
};

inline int CallLogJob(VxLogJobFn fn, const JobArgs& a) {
  // Neighbours such as color and duplex, or width and height, share a type, so the compiler would
  // not notice if two of them were swapped.
  return fn(a.dynamic, a.paperSize, a.paperWidth, a.paperLength, a.printer, a.user, a.machine, a.document,
            a.submitted, a.status, a.priority, a.pages, a.completed, a.state, a.chargedType, a.chargedName,
            a.chargedId, a.cost, a.projectId, a.projectName, a.length, a.color, a.duplex, a.width, a.height,
            a.server, a.group);
}

// A std::string must not be built from a null pointer, and "" is also what the row is expected to
// hold.
inline std::string Str(const char* s) { return s ? s : ""; }

// The row `id` holds every argument in its column, NULL in the five columns not stored, and
// empty text (not NULL) for a null text argument.
inline void ExpectRow(odbc::Database& db, int id, const JobArgs& a) {
  CJobLogSet r(&db, 27);
  r.m_strFilter = "[JobLogID] = " + std::to_string(id);
  // A failed ASSERT leaves only this function; the calling test goes on with its next statement.
  ASSERT_TRUE(r.Open());
  ASSERT_FALSE(r.IsEOF()) << "no row " << id;
  EXPECT_EQ(r.m_JobLogID, id);
  EXPECT_EQ(r.m_PrinterName, Str(a.printer));
  EXPECT_EQ(r.m_UserName, Str(a.user));
  EXPECT_EQ(r.m_MachineName, Str(a.machine));
  EXPECT_EQ(r.m_DocumentName, Str(a.document));
  EXPECT_EQ(r.m_TimeSubmitted, a.submitted);
  EXPECT_EQ(r.m_Status, a.status);
  EXPECT_EQ(r.m_Priority, a.priority);
  EXPECT_EQ(r.m_TotalPages, a.pages);
  EXPECT_EQ(r.m_TimeCompleted, a.completed);
  EXPECT_EQ(r.m_ZelJobState, a.state);
  EXPECT_EQ(r.m_AccountChargedType, a.chargedType);
  EXPECT_EQ(r.m_AccountChargedName, Str(a.chargedName));
  EXPECT_EQ(r.m_AccountChargedID, a.chargedId);
  EXPECT_DOUBLE_EQ(r.m_JobCost, a.cost);
  // 11.69 comes back from such a column as about 11.6899996, which would fail a comparison as
  // double.
  EXPECT_FLOAT_EQ(static_cast<float>(r.m_JobLength), static_cast<float>(a.length));  // a float column
  EXPECT_EQ(r.m_Color, a.color);
  EXPECT_EQ(r.m_Duplex, a.duplex);
  EXPECT_DOUBLE_EQ(r.m_Width, a.width);
  EXPECT_DOUBLE_EQ(r.m_Height, a.height);
  EXPECT_EQ(r.m_PrintServer, Str(a.server));
  EXPECT_EQ(r.m_UserGroup, Str(a.group));
  // Fields are named by the address of their member. An equal text above does not by itself show
  // that the column is not NULL, so that is asked separately.
  for (const void* text : {static_cast<const void*>(&r.m_PrinterName), static_cast<const void*>(&r.m_UserName),
                           static_cast<const void*>(&r.m_MachineName), static_cast<const void*>(&r.m_DocumentName),
                           static_cast<const void*>(&r.m_AccountChargedName),
                           static_cast<const void*>(&r.m_PrintServer), static_cast<const void*>(&r.m_UserGroup)})
    EXPECT_FALSE(r.IsFieldNull(text));
  EXPECT_TRUE(r.IsFieldNull(&r.m_PaperSize));
  EXPECT_TRUE(r.IsFieldNull(&r.m_PaperWidth));
  EXPECT_TRUE(r.IsFieldNull(&r.m_PaperLength));
  EXPECT_TRUE(r.IsFieldNull(&r.m_ProjectID));
  EXPECT_TRUE(r.IsFieldNull(&r.m_ProjectName));
}
