-- Quenlo: the ten tables the terminal reads and writes, for a SQL Server test installation.
-- A plant's production databases already hold these tables, filled by other systems; this
-- script is for a test server or a training room. The terminal itself creates nothing.
--
-- Run with sqlcmd as a login that may create databases:
--     sqlcmd -S host\instance -U sa -i schema_mssql.sql
-- The terminal's login needs SELECT on the tables it reads, INSERT on WIFI_CHECK, and SELECT,
-- INSERT and UPDATE on email_server (the GRANTs are in the README, "For the database
-- administrator").
--
-- Date-times are datetime2. The terminal's session runs with SET DATEFORMAT dmy. Identifiers are matched without regard to letter case
-- (the terminal writes INFO, Info and INfo), so keep a case-insensitive collation such as
-- Latin1_General_CI_AS, the server default in German installations.

CREATE DATABASE MDE;
GO
CREATE DATABASE KORVANEX;
GO

-- Readers see the last committed row instead of waiting for the data collection's writes.
ALTER DATABASE MDE SET READ_COMMITTED_SNAPSHOT ON WITH ROLLBACK IMMEDIATE;
GO
ALTER DATABASE KORVANEX SET READ_COMMITTED_SNAPSHOT ON WITH ROLLBACK IMMEDIATE;
GO

USE MDE;
GO

-- One row per machine. Maschine is the numeric key of the state tables; Maschinen_Nr the
-- number shown on the terminal ("C05"). Farbe is a Windows colour number (0x00BBGGRR),
-- SCH_C1..3 are ARGB colours stored as signed 32-bit numbers.
CREATE TABLE dbo.INFO (
    Maschine        int            NOT NULL,
    Maschinen_Nr    nvarchar(20)   NULL,
    Maschinengruppe nvarchar(50)   NULL,
    IP_Adresse      nvarchar(50)   NULL,
    Auftrag_Nr      nvarchar(50)   NULL,
    Ablieferung     datetime2(0)   NULL,
    Zaehler_Prod    int            NULL,
    Zaehler_Ruest   int            NULL,
    Schrott         int            NULL,
    Zeit_Prod       int            NULL,
    Status          int            NULL,
    Kuerzel         nvarchar(10)   NULL,
    Zustand         nvarchar(100)  NULL,
    SCH1            int            NULL,
    SCH2            int            NULL,
    SCH3            int            NULL,
    SCH_C1          int            NULL,
    SCH_C2          int            NULL,
    SCH_C3          int            NULL,
    Farbe           int            NULL,
    aktiv           int            NULL,
    BinaerDatei     varbinary(max) NULL,
    Binaerpdf       varbinary(max) NULL
);
GO

CREATE TABLE dbo.Fertigungsauftraege (
    fertigungsauftragNr nvarchar(50)  NOT NULL,
    Sec_Stueck          int           NULL,
    sensibel            int           NULL,
    Menge_Ist           float         NULL,
    Mat_Nr              nvarchar(50)  NULL
);
GO

-- Heartbeat: every terminal appends one row per refresh, that is 8,640 rows per terminal
-- per day at the ten-second interval. Nothing in the terminal prunes it; plant IT should
-- delete old rows on a schedule, in batches, by Datum (README). Deleted rows do not give
-- their numbers back: an int identity runs out after some 2.1 billion rows (about 6.8 years
-- of 100 terminals), hence bigint.
CREATE TABLE dbo.WIFI_CHECK (
    sql_id   bigint IDENTITY(1,1) NOT NULL CONSTRAINT PK_WIFI_CHECK PRIMARY KEY,
    Datum    datetime2(0)  NULL,
    Maschine nvarchar(20)  NULL,
    Status   nvarchar(20)  NULL,
    Aufruf   nvarchar(50)  NULL
);
GO
-- The purge of old heartbeat rows finds them by Datum.
CREATE INDEX IX_WIFI_CHECK_Datum ON dbo.WIFI_CHECK (Datum);
GO

-- Log of the machine states. Ende stays NULL while the state lasts.
CREATE TABLE dbo.Stoergruende_Protokoll (
    sql_id   int IDENTITY(1,1) NOT NULL CONSTRAINT PK_Stoergruende_Protokoll PRIMARY KEY,
    FA_NR    nvarchar(50)  NULL,
    Maschine int           NULL,
    Start    datetime2(0)  NULL,
    Ende     datetime2(0)  NULL
);
GO

CREATE TABLE dbo.Maschinenzustand (
    SQL_Id   int IDENTITY(1,1) NOT NULL CONSTRAINT PK_Maschinenzustand PRIMARY KEY,
    Maschine int           NULL,
    KDatum   datetime2(0)  NULL
);
GO

-- Closed counting periods (shifts) of the orders.
CREATE TABLE dbo.Archiv (
    Auftrag_Nr    nvarchar(50)  NULL,
    Zaehler_Prod  int           NULL,
    Zaehler_Ruest int           NULL,
    Schrott       int           NULL,
    Zeit_Prod     int           NULL,
    Ablieferung   datetime2(0)  NULL,
    Datum_Ende    datetime2(0)  NULL
);
GO

-- Index advice for plant IT. Each terminal runs these lookups every ten seconds; without
-- them every refresh scans the log and archive tables of the whole plant.
--   order row:            INFO by Maschinen_Nr, joined to Fertigungsauftraege by order number
--   newest log entry:     Stoergruende_Protokoll by Maschine (and FA_NR), newest Start, sql_id
--   current state:        Maschinenzustand, largest SQL_Id of a Maschine
--   archive sums and the two newest shifts: Archiv by Auftrag_Nr, newest Ablieferung
--   fleet report (quenlo --fleet): WIFI_CHECK's machine numbers one after the other, each
--                         one's newest Datum and its rows of the last hour, all by seeks;
--                         inserts append at the end of each machine's range
CREATE INDEX IX_INFO_Maschinen_Nr ON dbo.INFO (Maschinen_Nr);
CREATE INDEX IX_Fertigungsauftraege_Nr ON dbo.Fertigungsauftraege (fertigungsauftragNr);
CREATE INDEX IX_Stoergruende_Maschine_FA ON dbo.Stoergruende_Protokoll (Maschine, FA_NR, Start DESC, sql_id DESC);
CREATE INDEX IX_Stoergruende_Maschine ON dbo.Stoergruende_Protokoll (Maschine, Start DESC, sql_id DESC);
CREATE INDEX IX_Maschinenzustand_Maschine ON dbo.Maschinenzustand (Maschine, SQL_Id);
CREATE INDEX IX_Archiv_Auftrag ON dbo.Archiv (Auftrag_Nr, Ablieferung DESC)
    INCLUDE (Zaehler_Prod, Zaehler_Ruest, Schrott, Zeit_Prod, Datum_Ende);
CREATE INDEX IX_WIFI_CHECK_Maschine_Datum ON dbo.WIFI_CHECK (Maschine, Datum);
GO

USE KORVANEX;
GO

CREATE TABLE dbo.Verschrottung (
    FertigungsauftragNr nvarchar(50) NULL,
    Menge               int          NULL
);
GO

-- Maintenance jobs. Nummer is the machine number as in INFO.Maschinen_Nr; jobs of type 'M'
-- that are open (abgeschlossen = 0) and due mark the machine on its terminal.
CREATE TABLE dbo.Wartungen (
    Nummer        nvarchar(20) NULL,
    Wartungstyp   nvarchar(10) NULL,
    abgeschlossen int          NULL,
    Starttermin   datetime2(0) NULL
);
GO

CREATE TABLE dbo.Mitarbeiter (
    PIN      nvarchar(10) NULL,
    Vorname  nvarchar(50) NULL,
    Nachname nvarchar(50) NULL
);
GO

-- The e-mail queue. The terminal rewrites the row with sql_id 123 for every help request;
-- when that row is missing it inserts one and leaves sql_id to the identity.
CREATE TABLE dbo.email_server (
    sql_id     int IDENTITY(1,1) NOT NULL CONSTRAINT PK_email_server PRIMARY KEY,
    Empfaenger nvarchar(255) NULL,
    Absender   nvarchar(255) NULL,
    V_User     nvarchar(50)  NULL,
    V_Computer nvarchar(50)  NULL,
    Betreff    nvarchar(255) NULL,
    V_Message  nvarchar(max) NULL
);
GO

SET IDENTITY_INSERT dbo.email_server ON;
INSERT INTO dbo.email_server (sql_id, Empfaenger, Absender, V_User, V_Computer, Betreff, V_Message)
VALUES (123, N'', N'', N'', N'', N'', N'');
SET IDENTITY_INSERT dbo.email_server OFF;
GO

-- Scrap sum per order, due maintenance per machine, worker by PIN.
CREATE INDEX IX_Verschrottung_FA ON dbo.Verschrottung (FertigungsauftragNr) INCLUDE (Menge);
CREATE INDEX IX_Wartungen_Faellig ON dbo.Wartungen (Nummer, Wartungstyp, abgeschlossen, Starttermin);
CREATE INDEX IX_Mitarbeiter_PIN ON dbo.Mitarbeiter (PIN);
GO
