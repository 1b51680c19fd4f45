-- The report database: one row per account of the last report run, and one header row.
-- Text columns hold at most 255 characters; flags are stored as 0 or 1. Integers are 64-bit:
-- TopStop and CurrentCount hold counts above the 32-bit range whole.
CREATE TABLE Account (
    Account INTEGER NOT NULL DEFAULT 0,
    AccountType INTEGER NOT NULL DEFAULT 0,
    AccountTypeStr VARCHAR(255) NOT NULL DEFAULT '',
    PIN VARCHAR(255) NOT NULL DEFAULT '',
    TopStop INTEGER NOT NULL DEFAULT 0,
    CurrentCount INTEGER NOT NULL DEFAULT 0,
    ZNA INTEGER NOT NULL DEFAULT 0,
    ZNAStr VARCHAR(255) NOT NULL DEFAULT 'N',
    KOSA INTEGER NOT NULL DEFAULT 0,
    KOSAStr VARCHAR(255) NOT NULL DEFAULT 'N',
    GeneralAccount INTEGER NOT NULL DEFAULT 0,
    GeneralAccountStr VARCHAR(255) NOT NULL DEFAULT 'N'
);
CREATE TABLE Header (
    dateReset VARCHAR(255) NOT NULL DEFAULT '',
    magicNum INTEGER NOT NULL DEFAULT 0,
    serialNumber VARCHAR(255) NOT NULL DEFAULT '',
    timeReset VARCHAR(255) NOT NULL DEFAULT ''
);
