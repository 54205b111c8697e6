-- Tables of a station database.
-- Kinds: INTEGER PRIMARY KEY = autonumber, INTEGER = whole number, DOUBLE = number, TEXT = text,
-- DATETIME = date-time stored as 'YYYY-MM-DD HH:MM:SS'. The checks refuse a value of the wrong kind,
-- so that nothing the engine did not convert can be stored.

CREATE TABLE 数据表 (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    ID卡号 TEXT COLLATE NOCASE,
    车牌号 TEXT COLLATE NOCASE,
    车辆类型 TEXT COLLATE NOCASE,
    车型费用 DOUBLE CHECK (typeof(车型费用) IN ('real','integer','null')),
    超重额度 DOUBLE CHECK (typeof(超重额度) IN ('real','integer','null')),
    超重费用 DOUBLE CHECK (typeof(超重费用) IN ('real','integer','null')),
    总收费额 DOUBLE CHECK (typeof(总收费额) IN ('real','integer','null')),
    备注 TEXT COLLATE NOCASE,
    进入时间 DATETIME CHECK (进入时间 IS NULL OR (typeof(进入时间)='text' AND 进入时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')),
    图标 TEXT COLLATE NOCASE,
    操作员 TEXT COLLATE NOCASE,
    离开时间 DATETIME CHECK (离开时间 IS NULL OR (typeof(离开时间)='text' AND 离开时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')),
    总额 DOUBLE CHECK (typeof(总额) IN ('real','integer','null')),
    免收金额 DOUBLE CHECK (typeof(免收金额) IN ('real','integer','null')),
    车主电话 TEXT COLLATE NOCASE,
    车主名字 TEXT COLLATE NOCASE,
    车主证件 TEXT COLLATE NOCASE,
    车位信息 TEXT COLLATE NOCASE,
    车属单位 TEXT COLLATE NOCASE,
    放行员 TEXT COLLATE NOCASE,
    录入员 TEXT COLLATE NOCASE,
    日价 INTEGER CHECK (typeof(日价) IN ('integer','null')),
    时价 DOUBLE CHECK (typeof(时价) IN ('real','integer','null')),
    基价 INTEGER CHECK (typeof(基价) IN ('integer','null')),
    天数 INTEGER CHECK (typeof(天数) IN ('integer','null')),
    验票时间 DATETIME CHECK (验票时间 IS NULL OR (typeof(验票时间)='text' AND 验票时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'))
);
CREATE TABLE 类别表 (
    类别 TEXT COLLATE NOCASE,
    价格 DOUBLE CHECK (typeof(价格) IN ('real','integer','null')),
    图标 TEXT COLLATE NOCASE,
    日价 INTEGER CHECK (typeof(日价) IN ('integer','null')),
    时价 DOUBLE CHECK (typeof(时价) IN ('real','integer','null')),
    基价 DOUBLE CHECK (typeof(基价) IN ('real','integer','null'))
);
CREATE TABLE 登陆表 (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    帐号 TEXT COLLATE NOCASE,
    密码 TEXT COLLATE NOCASE,
    权限 TEXT COLLATE NOCASE,
    时间 DATETIME CHECK (时间 IS NULL OR (typeof(时间)='text' AND 时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'))
);
CREATE TABLE 设置表 (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    名称 TEXT COLLATE NOCASE,
    值 TEXT COLLATE NOCASE
);
CREATE TABLE 月卡表 (
    编号 INTEGER PRIMARY KEY AUTOINCREMENT,
    卡号 TEXT COLLATE NOCASE,
    车牌号 TEXT COLLATE NOCASE,
    车辆类型 TEXT COLLATE NOCASE,
    车主名 TEXT COLLATE NOCASE,
    电话 TEXT COLLATE NOCASE,
    月费 DOUBLE CHECK (typeof(月费) IN ('real','integer','null')),
    注册时间 DATETIME CHECK (注册时间 IS NULL OR (typeof(注册时间)='text' AND 注册时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')),
    缴费时间 DATETIME CHECK (缴费时间 IS NULL OR (typeof(缴费时间)='text' AND 缴费时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')),
    到期时间 DATETIME CHECK (到期时间 IS NULL OR (typeof(到期时间)='text' AND 到期时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'))
);
CREATE TABLE 缴费记录表 (
    编号 INTEGER PRIMARY KEY AUTOINCREMENT,
    卡号 TEXT COLLATE NOCASE,
    车牌号 TEXT COLLATE NOCASE,
    车辆类型 TEXT COLLATE NOCASE,
    车主名 TEXT COLLATE NOCASE,
    月费 DOUBLE CHECK (typeof(月费) IN ('real','integer','null')),
    操作员 TEXT COLLATE NOCASE,
    缴费时间 DATETIME CHECK (缴费时间 IS NULL OR (typeof(缴费时间)='text' AND 缴费时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')),
    到期时间 DATETIME CHECK (到期时间 IS NULL OR (typeof(到期时间)='text' AND 到期时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'))
);
CREATE TABLE 上班表 (
    编号 INTEGER PRIMARY KEY AUTOINCREMENT,
    操作员 TEXT COLLATE NOCASE,
    上班时间 DATETIME CHECK (上班时间 IS NULL OR (typeof(上班时间)='text' AND 上班时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')),
    下班时间 DATETIME CHECK (下班时间 IS NULL OR (typeof(下班时间)='text' AND 下班时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'))
);
CREATE TABLE 结算表 (
    编号 INTEGER PRIMARY KEY AUTOINCREMENT,
    时间 DATETIME CHECK (时间 IS NULL OR (typeof(时间)='text' AND 时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')),
    结算员 TEXT COLLATE NOCASE,
    起时 DATETIME CHECK (起时 IS NULL OR (typeof(起时)='text' AND 起时 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')),
    止时 DATETIME CHECK (止时 IS NULL OR (typeof(止时)='text' AND 止时 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')),
    收费次数 INTEGER CHECK (typeof(收费次数) IN ('integer','null')),
    总额 DOUBLE CHECK (typeof(总额) IN ('real','integer','null'))
);
CREATE TABLE 日志表 (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    操作员 TEXT COLLATE NOCASE,
    操作 TEXT COLLATE NOCASE,
    时间 DATETIME CHECK (时间 IS NULL OR (typeof(时间)='text' AND 时间 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'))
);
CREATE TABLE 单位表 (
    车属单位 TEXT COLLATE NOCASE,
    车位信息 TEXT COLLATE NOCASE
);

CREATE INDEX 数据表_车牌号 ON 数据表(车牌号);
CREATE INDEX 数据表_ID卡号 ON 数据表(ID卡号);
CREATE INDEX 数据表_进入时间 ON 数据表(进入时间);
CREATE INDEX 数据表_操作员_进入时间 ON 数据表(操作员, 进入时间);
-- The statistics page groups all passages or those since a day by vehicle type, and the takings
-- by year: both are read in the order of their groups, without sorting.
CREATE INDEX 数据表_车辆类型_进入时间 ON 数据表(车辆类型, 进入时间);
CREATE INDEX 数据表_年份 ON 数据表(substr(进入时间,1,4), 进入时间, 总收费额);
CREATE INDEX 月卡表_卡号 ON 月卡表(卡号);
CREATE INDEX 月卡表_车牌号 ON 月卡表(车牌号);
CREATE INDEX 缴费记录表_操作员_缴费时间 ON 缴费记录表(操作员, 缴费时间);
CREATE INDEX 上班表_操作员 ON 上班表(操作员);
CREATE INDEX 日志表_时间 ON 日志表(时间);
CREATE INDEX 登陆表_帐号 ON 登陆表(帐号);
CREATE INDEX 设置表_名称 ON 设置表(名称);

-- Substring searches of plates and card numbers ("like '%…%'" with three or more characters in a
-- row) read this trigram index instead of every row. The triggers keep it in step with 数据表; the
-- upgrade adds the same four objects to an older file.
CREATE VIRTUAL TABLE 数据表_检索 USING fts5(车牌号, ID卡号, content='数据表', content_rowid='ID', tokenize='trigram', detail=none, columnsize=0);
CREATE TRIGGER 数据表_检索_插入 AFTER INSERT ON 数据表 BEGIN
    INSERT INTO 数据表_检索(rowid, 车牌号, ID卡号) VALUES (new.ID, new.车牌号, new.ID卡号);
END;
CREATE TRIGGER 数据表_检索_删除 AFTER DELETE ON 数据表 BEGIN
    INSERT INTO 数据表_检索(数据表_检索, rowid, 车牌号, ID卡号) VALUES ('delete', old.ID, old.车牌号, old.ID卡号);
END;
CREATE TRIGGER 数据表_检索_更新 AFTER UPDATE OF ID, 车牌号, ID卡号 ON 数据表 BEGIN
    INSERT INTO 数据表_检索(数据表_检索, rowid, 车牌号, ID卡号) VALUES ('delete', old.ID, old.车牌号, old.ID卡号);
    INSERT INTO 数据表_检索(rowid, 车牌号, ID卡号) VALUES (new.ID, new.车牌号, new.ID卡号);
END;

-- The count of 数据表 and the sum of its totals, kept by triggers so that the whole list opens
-- without reading every row: the number of totals, the sum of those that are whole cents (in cents)
-- and how many are not (the sum is then read from the rows). 数据表_空号 holds the IDs missing
-- between the lowest and the highest, so that a row's place in ID order is found at once. The
-- upgrade adds the same objects to an older file and fills them from its rows.
CREATE TABLE 数据表_合计 (行数 INTEGER NOT NULL DEFAULT 0, 总收费额_个数 INTEGER NOT NULL DEFAULT 0, 总收费额_分 INTEGER NOT NULL DEFAULT 0, 总收费额_零头 INTEGER NOT NULL DEFAULT 0);
INSERT INTO 数据表_合计(行数) VALUES (0);
CREATE TABLE 数据表_空号 (ID INTEGER PRIMARY KEY);
CREATE TRIGGER 数据表_合计_插入 AFTER INSERT ON 数据表 BEGIN
    UPDATE 数据表_合计 SET 行数=行数+1, 总收费额_个数=总收费额_个数+(new.总收费额 IS NOT NULL),
        总收费额_分=总收费额_分+(CASE WHEN (abs(new.总收费额) < 1e13 AND abs(new.总收费额*100 - round(new.总收费额*100)) < 1e-6) THEN CAST(round(new.总收费额*100) AS INTEGER) ELSE 0 END),
        总收费额_零头=总收费额_零头+(new.总收费额 IS NOT NULL AND NOT coalesce((abs(new.总收费额) < 1e13 AND abs(new.总收费额*100 - round(new.总收费额*100)) < 1e-6), 0));
    DELETE FROM 数据表_空号 WHERE ID=new.ID;
END;
CREATE TRIGGER 数据表_合计_删除 AFTER DELETE ON 数据表 BEGIN
    UPDATE 数据表_合计 SET 行数=行数-1, 总收费额_个数=总收费额_个数-(old.总收费额 IS NOT NULL),
        总收费额_分=总收费额_分-(CASE WHEN (abs(old.总收费额) < 1e13 AND abs(old.总收费额*100 - round(old.总收费额*100)) < 1e-6) THEN CAST(round(old.总收费额*100) AS INTEGER) ELSE 0 END),
        总收费额_零头=总收费额_零头-(old.总收费额 IS NOT NULL AND NOT coalesce((abs(old.总收费额) < 1e13 AND abs(old.总收费额*100 - round(old.总收费额*100)) < 1e-6), 0));
    INSERT OR IGNORE INTO 数据表_空号(ID) SELECT old.ID WHERE old.ID > (SELECT min(ID) FROM 数据表);
END;
CREATE TRIGGER 数据表_合计_更新 AFTER UPDATE OF ID, 总收费额 ON 数据表 BEGIN
    UPDATE 数据表_合计 SET 总收费额_个数=总收费额_个数-(old.总收费额 IS NOT NULL)+(new.总收费额 IS NOT NULL),
        总收费额_分=总收费额_分-(CASE WHEN (abs(old.总收费额) < 1e13 AND abs(old.总收费额*100 - round(old.总收费额*100)) < 1e-6) THEN CAST(round(old.总收费额*100) AS INTEGER) ELSE 0 END)+(CASE WHEN (abs(new.总收费额) < 1e13 AND abs(new.总收费额*100 - round(new.总收费额*100)) < 1e-6) THEN CAST(round(new.总收费额*100) AS INTEGER) ELSE 0 END),
        总收费额_零头=总收费额_零头-(old.总收费额 IS NOT NULL AND NOT coalesce((abs(old.总收费额) < 1e13 AND abs(old.总收费额*100 - round(old.总收费额*100)) < 1e-6), 0))+(new.总收费额 IS NOT NULL AND NOT coalesce((abs(new.总收费额) < 1e13 AND abs(new.总收费额*100 - round(new.总收费额*100)) < 1e-6), 0));
    INSERT OR IGNORE INTO 数据表_空号(ID) SELECT old.ID WHERE old.ID <> new.ID AND old.ID > (SELECT min(ID) FROM 数据表);
    DELETE FROM 数据表_空号 WHERE ID=new.ID AND old.ID <> new.ID;
END;

-- What the query planner knows of the two indexes above before the database has ever been analysed:
-- few vehicle types and few years, each with many passages. So a query since a day reads each group's
-- part of the index in turn instead of sorting every passage since then.
ANALYZE sqlite_schema;
INSERT INTO sqlite_stat1(tbl, idx, stat) VALUES
 ('数据表', '数据表_车辆类型_进入时间', '1000000 100000 2'),
 ('数据表', '数据表_年份', '1000000 200000 2 2');
