-- The privacy database of the sample system, in the 13-column layout of its system version: the
-- NFS server and the terminal have been granted full disk access, another client's entry comes
-- first. layout-sample-system builds "/Library/Application Support/com.apple.TCC/TCC.db" from it.
CREATE TABLE access (service TEXT NOT NULL, client TEXT, client_type INTEGER NOT NULL, auth_value INTEGER NOT NULL,
    auth_reason INTEGER NOT NULL, auth_version INTEGER NOT NULL, csreq BLOB, policy_id INTEGER,
    indirect_object_identifier_type INTEGER, indirect_object_identifier TEXT, indirect_object_code_identity BLOB,
    flags INTEGER, last_modified INTEGER);
INSERT INTO access VALUES('kTCCServiceSystemPolicyAllFiles', 'com.quorvel.sample.terminal', 0, 2, 4, 1, NULL, NULL, 0,
    'UNUSED', NULL, 0, 1600000000);
INSERT INTO access VALUES('kTCCServiceSystemPolicyAllFiles', '/sbin/nfsd', 1, 2, 4, 1, NULL, NULL, 0, 'UNUSED', NULL, 0,
    1600000000);
