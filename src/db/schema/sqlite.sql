-- The empty Varnholt database as delivered, for SQLite. The schema upgrade adds the later
-- columns, the settings rows and the job log's index for the reports by printer (it names
-- columns these tables do not have yet), and records the schema version.
-- Keys: only a column declared exactly INTEGER PRIMARY KEY numbers itself; the keys other rows
-- refer to are AUTOINCREMENT as well, so the key of a deleted row is never given out again.
-- Names the system looks up compare without case (COLLATE NOCASE).

CREATE TABLE "Configuration" (
  "Attribute" VARCHAR(255) COLLATE NOCASE NOT NULL UNIQUE,
  "Data" VARCHAR(255)
);

CREATE TABLE "_DB_STATS" (
  "Attribute" VARCHAR(255) COLLATE NOCASE NOT NULL UNIQUE,
  "Data" VARCHAR(255)
);

CREATE TABLE "GroupQuotas" (
  "GroupID" INTEGER PRIMARY KEY,
  "DomainName" VARCHAR(255) COLLATE NOCASE,
  "GroupName" VARCHAR(255) COLLATE NOCASE,
  "TrackPagesEnabled" BIT,
  "TotalPagesPrinted" INT,
  "BalanceEnabled" BIT,
  "Balance" DOUBLE,
  "DenyExtensionsEnabled" BIT,
  "DenyExtensionsList" VARCHAR(255),
  "DenyPagesCount" INT,
  "DenyPagesEnabled" BIT,
  "DenySizeBytes" INT,
  "DenySizeEnabled" BIT,
  "UpdateSchedule" TINYINT,
  "UpdateFrequency" TINYINT,
  "UpdateFrequencySpecific" TINYINT,
  "UpdateTimeOfDay" TINYINT,
  "UpdateLastCompleted" DATETIME,
  "UpdateBalance" DOUBLE,
  "UpdateBalanceAction" TINYINT
);

CREATE TABLE "UserQuotas" (
  "UserID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "DomainName" VARCHAR(255) COLLATE NOCASE,
  "UserName" VARCHAR(255) COLLATE NOCASE,
  "TrackPagesEnabled" BIT,
  "TotalPagesPrinted" INT,
  "BalanceEnabled" BIT,
  "Balance" DOUBLE,
  "DenySizeEnabled" BIT,
  "DenySizeBytes" INT,
  "DenyExtensionsEnabled" BIT,
  "DenyExtensionsList" VARCHAR(255),
  "DenyPagesEnabled" BIT,
  "DenyPagesCount" INT,
  "UpdateSchedule" TINYINT,
  "UpdateFrequency" TINYINT,
  "UpdateFrequencySpecific" TINYINT,
  "UpdateTimeOfDay" TINYINT,
  "UpdateLastCompleted" DATETIME,
  "UpdateBalance" DOUBLE,
  "UpdateBalanceAction" TINYINT
);

CREATE TABLE "Printers" (
  "PrinterID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "Printer" VARCHAR(255) COLLATE NOCASE,
  "PrintServer" VARCHAR(255) COLLATE NOCASE,
  "CostPerPage" DOUBLE,
  "TotalPagesPrinted" INT,
  "LogJobs" BIT,
  "DenySizeEnabled" BIT,
  "DenySizeBytes" INT,
  "DenyExtensionsEnabled" BIT,
  "DenyExtensionsList" VARCHAR(255),
  "DenyPagesEnabled" BIT,
  "DenyPagesCount" INT,
  "PrinterType" TINYINT,
  "CostSettings" TINYINT,
  "PaperCostOverride" VARCHAR(255),
  "DuplexDiscount" DOUBLE,
  "TotalExpense" DOUBLE
);

CREATE TABLE "PrintServers" (
  "PrintServerID" INTEGER PRIMARY KEY,
  "ServerName" VARCHAR(255) COLLATE NOCASE,
  "Master" BIT
);

CREATE TABLE "Project" (
  "ProjectID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "ProjectName" VARCHAR(255) COLLATE NOCASE,
  "Expense" DOUBLE,
  "TotalPagesPrinted" INT
);

CREATE TABLE "JobLog" (
  "JobLogID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "PaperSize" INT,
  "PaperWidth" INT,
  "PaperLength" INT,
  "PrinterName" VARCHAR(255),
  "UserName" VARCHAR(255),
  "MachineName" VARCHAR(255),
  "DocumentName" VARCHAR(255),
  "TimeSubmitted" DATETIME,
  "Status" INT,
  "Priority" INT,
  "TotalPages" INT,
  "TimeCompleted" DATETIME,
  "ZelJobState" INT,
  "AccountChargedType" INT,
  "AccountChargedName" VARCHAR(255),
  "AccountChargedID" INT,
  "JobCost" DOUBLE,
  "ProjectID" INT,
  "ProjectName" VARCHAR(255),
  "JobLength" REAL,
  "Color" BIT,
  "Duplex" BIT,
  "Width" DOUBLE,
  "Height" DOUBLE
);

CREATE TABLE "PaperTypes" (
  "ID" INTEGER PRIMARY KEY,
  "Name" VARCHAR(255) COLLATE NOCASE UNIQUE,
  "Width" DOUBLE,
  "Height" DOUBLE,
  "GreyscaleCost" DOUBLE,
  "ColorCost" DOUBLE,
  "DuplexDiscount" DOUBLE
);

CREATE TABLE "TrustedDomains" (
  "DomainName" VARCHAR(255) COLLATE NOCASE
);

CREATE TABLE "UserCreditLog" (
  "CreditLogId" INTEGER PRIMARY KEY,
  "DomainName" VARCHAR(255) COLLATE NOCASE,
  "UserName" VARCHAR(255) COLLATE NOCASE,
  "Timestamp" DATETIME,
  "IngoingBalance" DOUBLE,
  "OutgoingBalance" DOUBLE
);

-- The settings every newly found printer starts with (read by the service for any server).
INSERT INTO "Printers" ("Printer", "PrintServer", "CostPerPage", "TotalPagesPrinted", "LogJobs",
  "DenySizeEnabled", "DenySizeBytes", "DenyExtensionsEnabled", "DenyExtensionsList",
  "DenyPagesEnabled", "DenyPagesCount", "PrinterType", "CostSettings", "PaperCostOverride",
  "DuplexDiscount", "TotalExpense")
VALUES ('DefaultPrinter', '*', 0, 0, 1, 0, 0, 0, '', 0, 0, 0, 1, '', 0, 0);
