/* The HR database's subject catalogue for trainings entered by hand. */
CREATE TABLE TCMPTSUB (
    ASUBJECT       VARCHAR(100) NOT NULL,
    IEXPIRYPERIOD  INTEGER
);
