-- Schema version and settings. Names are unquoted so they fold to lower case;
-- the server's upper-case statements still match them.
CREATE TABLE IF NOT EXISTS VERSION (
    CURRENT_VALUE VARCHAR(32) NOT NULL
);
INSERT INTO VERSION (CURRENT_VALUE)
    SELECT '2.11.1' WHERE NOT EXISTS (SELECT 1 FROM VERSION);

CREATE TABLE IF NOT EXISTS SETTINGS (
    PARAM VARCHAR(255) NOT NULL PRIMARY KEY,
    VALUE TEXT
);
