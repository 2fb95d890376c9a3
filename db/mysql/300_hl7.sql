-- HL7 orders, their pending status events and the outgoing message queue.
-- Table names are upper case: MariaDB table names are case-sensitive on
-- Linux. All IDs are 64-bit. Messages may carry encapsulated documents, so
-- their text columns are LONGTEXT.

-- One row per order accepted into the worklist. Orders are looked up by their
-- worklist entry (status hooks) and joined to it by study.
CREATE TABLE IF NOT EXISTS HL7_ORDER (
    ID BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    RAW_MSG LONGTEXT,
    CHARSET VARCHAR(64),
    RECEIVER_NAME VARCHAR(255),
    SENDER_NAME VARCHAR(255),
    DATE_RECEIVING VARCHAR(64),
    STATUS SMALLINT NOT NULL DEFAULT 0,
    DATE_STATUS_UPDATE VARCHAR(64),
    ID_MWL BIGINT NOT NULL DEFAULT 0,
    INDEX HL7_ORDER_ID_MWL_IDX (ID_MWL)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- The ordering system's own number of the order (ORC-2): an order sent again
-- is found by its sender and this number.
ALTER TABLE HL7_ORDER ADD COLUMN IF NOT EXISTS PLACER_ORDER VARCHAR(255);
CREATE INDEX IF NOT EXISTS HL7_ORDER_PLACER_IDX ON HL7_ORDER (SENDER_NAME, PLACER_ORDER);

-- Pending status changes; rows leave as soon as their message is queued.
CREATE TABLE IF NOT EXISTS HL7_EVENT (
    ID BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    STATUS SMALLINT NOT NULL,
    ORDER_ID BIGINT NOT NULL,
    EVENT_TIME VARCHAR(64),
    PERFORMED_STATION_TITLE VARCHAR(64),
    IS_DEFERRED BOOLEAN NOT NULL DEFAULT FALSE,
    EVENT_SOURCE INT NOT NULL DEFAULT 0,
    INDEX HL7_EVENT_ORDER_ID_IDX (ORDER_ID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Outgoing messages, polled by destination and deleted once sent.
CREATE TABLE IF NOT EXISTS HL7_FOR_SEND (
    ID BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    MSG LONGTEXT NOT NULL,
    DESTINATION VARCHAR(255) NOT NULL,
    INDEX HL7_FOR_SEND_DESTINATION_IDX (DESTINATION)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
