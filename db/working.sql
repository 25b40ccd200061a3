/* Only the working database hands out training keys. */
CREATE TABLE SYSNO (
    IUNIQUE INTEGER
);
INSERT INTO SYSNO (IUNIQUE) VALUES (1);
