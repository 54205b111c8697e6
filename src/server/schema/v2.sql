-- Schema version 2: the station's accounts, held by the server for the web view's sign-in (and the
-- lanes' master data): the same Argon2id hashes the lanes keep; an empty 密码 means none set yet.
CREATE TABLE 登陆表 (
    帐号 text PRIMARY KEY,
    密码 text,
    权限 text,
    时间 timestamp(0),
    version bigint NOT NULL DEFAULT 1
);
CREATE UNIQUE INDEX 登陆表_帐号_lower ON 登陆表 (lower(帐号));
GRANT SELECT ON 登陆表 TO wharftoll_readers;

-- What each lane last said it still holds for the server (its outbox), and when: the station's
-- overview shows which lanes the server is waiting for.
ALTER TABLE lane_progress ADD COLUMN pending bigint, ADD COLUMN reported_at timestamptz;
