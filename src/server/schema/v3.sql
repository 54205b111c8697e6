-- Schema version 3: the station's master data, held by the server and pulled by every lane.
--   月卡主表  one monthly card per card number, made from the lane that issued it
--   类别表    vehicle types and their prices
--   单位表    owner units
--   登陆表    accounts (since version 2)
--   设置表    the station-wide settings (站点设置项 names them; ports, printer, camera stay on the lane)
-- Every write of a master row takes the next number of one station-wide counter (master_clock) as
-- the row's version. The counter's row is locked until the writer commits, so versions become
-- visible in their order: a lane that has pulled everything up to version N never misses a row
-- numbered N or lower. A deleted row leaves a tombstone with its version.

CREATE TABLE master_clock (
    only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
    version bigint NOT NULL
);
INSERT INTO master_clock VALUES (true, 0);

CREATE FUNCTION wharftoll_master_tick() RETURNS bigint
    LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$ UPDATE master_clock SET version = version + 1 RETURNING version $$;
REVOKE ALL ON FUNCTION wharftoll_master_tick() FROM PUBLIC;

-- Each master row's version is the counter's next number, whoever writes it.
CREATE FUNCTION wharftoll_master_stamp() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
BEGIN
    NEW.version := wharftoll_master_tick();
    RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION wharftoll_master_stamp() FROM PUBLIC;

CREATE TABLE 月卡主表 (
    卡号 text PRIMARY KEY,
    车牌号 text, 车辆类型 text, 车主名 text, 电话 text, 月费 double precision,
    注册时间 timestamp(0), 缴费时间 timestamp(0), 到期时间 timestamp(0),
    -- The lane and its lane-local 编号 that issued the card; while origin_owns, only that lane's own
    -- uploads have changed it, and they keep the row up to date.
    origin_lane integer,
    origin_id bigint,
    origin_owns boolean NOT NULL DEFAULT true,
    version bigint NOT NULL
);
CREATE UNIQUE INDEX 月卡主表_卡号_lower ON 月卡主表 (lower(卡号));
CREATE TABLE 类别表 (
    类别 text PRIMARY KEY,
    价格 double precision, 图标 text, 日价 bigint, 时价 double precision, 基价 double precision,
    version bigint NOT NULL
);
CREATE UNIQUE INDEX 类别表_类别_lower ON 类别表 (lower(类别));
CREATE TABLE 单位表 (
    车属单位 text PRIMARY KEY,
    车位信息 text,
    version bigint NOT NULL
);
CREATE UNIQUE INDEX 单位表_车属单位_lower ON 单位表 (lower(车属单位));
CREATE TABLE 设置表 (
    名称 text PRIMARY KEY,
    值 text,
    version bigint NOT NULL
);
CREATE UNIQUE INDEX 设置表_名称_lower ON 设置表 (lower(名称));

-- The settings every lane of the station shares: the tickets' texts, the station's name, the default
-- plate and the fee rules. Everything else in a lane's 设置表 (ports, printer, camera, display, the
-- price password, the ticket key) belongs to that lane and never leaves it.
CREATE TABLE 站点设置项 (名称 text PRIMARY KEY);
INSERT INTO 站点设置项 VALUES
 ('小票标题1'), ('小票标题2'), ('小票标题3'), ('小票脚注1'), ('小票脚注2'), ('小票脚注3'), ('停车场名字'),
 ('默认车牌号'), ('管理员才能使用月卡管理'), ('几小时算一天'), ('四舍五入'), ('当天重复进入不计费'),
 ('使用混合价'), ('过了零点算1天'), ('时间段');

-- The master tables as the lanes name them, with the key and the columns a lane holds.
CREATE TABLE master_tables (
    tbl text PRIMARY KEY,
    server_tbl text NOT NULL,
    key_column text NOT NULL,
    columns text[] NOT NULL
);
INSERT INTO master_tables VALUES
 ('月卡表', '月卡主表', '卡号', ARRAY['卡号', '车牌号', '车辆类型', '车主名', '电话', '月费', '注册时间', '缴费时间', '到期时间']),
 ('类别表', '类别表', '类别', ARRAY['类别', '价格', '图标', '日价', '时价', '基价']),
 ('单位表', '单位表', '车属单位', ARRAY['车属单位', '车位信息']),
 ('登陆表', '登陆表', '帐号', ARRAY['帐号', '密码', '权限']),
 ('设置表', '设置表', '名称', ARRAY['名称', '值']);

-- Rows deleted, by the lanes' table name and the key in lower case.
CREATE TABLE master_tombstones (
    tbl text NOT NULL,
    key text NOT NULL,
    version bigint NOT NULL,
    PRIMARY KEY (tbl, key)
);

-- 登陆表 takes its versions from the counter as well, from now on and for the rows it holds.
ALTER TABLE 登陆表 ALTER COLUMN version DROP DEFAULT;
DO $$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['月卡主表', '类别表', '单位表', '设置表', '登陆表'] LOOP
        EXECUTE format('CREATE TRIGGER %I BEFORE INSERT OR UPDATE ON %I FOR EACH ROW '
                       'EXECUTE FUNCTION wharftoll_master_stamp()', t || '_版本', t);
        EXECUTE format('CREATE INDEX %I ON %I (version)', t || '_version', t);
        EXECUTE format('GRANT SELECT ON %I TO wharftoll_lanes, wharftoll_readers', t);
    END LOOP;
END
$$;
UPDATE 登陆表 SET version = 0;
GRANT SELECT ON 站点设置项, master_tables, master_tombstones, master_clock TO wharftoll_lanes, wharftoll_readers;

-- A master row in the lanes' form: the columns a lane holds of it. Null for none.
CREATE FUNCTION wharftoll_master_row(p_tbl text, p_row jsonb) RETURNS jsonb
    LANGUAGE sql STABLE SET search_path = public, pg_temp
    AS $$
    SELECT jsonb_object_agg(e.key, e.value)
      FROM master_tables m, jsonb_each(p_row) e
     WHERE m.tbl = p_tbl AND e.key = ANY (m.columns)
$$;

-- The master rows changed after version `p_since`, with the deletions, in one snapshot:
-- {"v": the counter, "c": [{"t": table, "k": key, "v": version, "r": row (the lane's columns) or
-- null when deleted, "o": the lane that issued a card, "oi": its 编号}, …]}. Made as json, not
-- jsonb: a new lane's first pull of every card is one answer.
CREATE FUNCTION wharftoll_master_changes(p_since bigint) RETURNS json
    LANGUAGE plpgsql STABLE SET search_path = public, pg_temp
    AS $$
DECLARE
    v_now bigint;
    q text;
    out json;
BEGIN
    SELECT version INTO v_now FROM master_clock;
    SELECT string_agg(format($f$
        SELECT json_build_object('t', %L, 'k', t.%I, 'v', t.version, 'r', json_build_object(%s), 'o', %s, 'oi', %s) AS c,
               t.version AS v
          FROM %I t WHERE t.version > $1 AND t.version <= $2$f$,
        m.tbl, m.key_column, (SELECT string_agg(format('%L, t.%I', c, c), ', ') FROM unnest(m.columns) c),
        CASE WHEN m.tbl = '月卡表' THEN 't.origin_lane' ELSE 'null::integer' END,
        CASE WHEN m.tbl = '月卡表' THEN 't.origin_id' ELSE 'null::bigint' END, m.server_tbl), ' UNION ALL ')
      INTO q FROM master_tables m;
    q := q || $f$ UNION ALL
        SELECT json_build_object('t', tbl, 'k', key, 'v', version, 'r', null), version
          FROM master_tombstones WHERE version > $1 AND version <= $2$f$;
    EXECUTE 'SELECT json_build_object(''v'', $2, ''c'', coalesce(json_agg(c ORDER BY v), ''[]''::json)) FROM ('
            || q || ') s'
        INTO out USING p_since, v_now;
    RETURN out;
END
$$;
GRANT EXECUTE ON FUNCTION wharftoll_master_changes(bigint) TO wharftoll_lanes, wharftoll_readers;

-- Writes one master row (p_row null: deletes it), in the caller's transaction. Returns its version.
CREATE FUNCTION wharftoll_master_write(p_tbl text, p_key text, p_row jsonb, p_lane integer) RETURNS bigint
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
DECLARE
    m master_tables%ROWTYPE;
    v bigint;
    sets text;
BEGIN
    SELECT * INTO m FROM master_tables WHERE tbl = p_tbl;
    IF p_row IS NULL THEN
        EXECUTE format('DELETE FROM %I WHERE lower(%I) = lower($1)', m.server_tbl, m.key_column) USING p_key;
        v := wharftoll_master_tick();
        INSERT INTO master_tombstones (tbl, key, version) VALUES (p_tbl, lower(p_key), v)
        ON CONFLICT (tbl, key) DO UPDATE SET version = excluded.version;
        RETURN v;
    END IF;
    SELECT string_agg(format('%I = n.%I', c, c), ', ') INTO sets FROM unnest(m.columns) c;
    IF p_tbl = '月卡表' THEN
        -- A card written by a lane's versioned change is no longer kept by its issuing lane's uploads.
        sets := sets || ', origin_owns = false';
    END IF;
    EXECUTE format('UPDATE %I t SET %s FROM jsonb_populate_record(null::%I, $1) n '
                   'WHERE lower(t.%I) = lower($2) RETURNING t.version',
                   m.server_tbl, sets, m.server_tbl, m.key_column) INTO v USING p_row, p_key;
    IF v IS NULL THEN
        EXECUTE format('INSERT INTO %I SELECT * FROM jsonb_populate_record(null::%I, $1) RETURNING version',
                       m.server_tbl, m.server_tbl) INTO v
            USING p_row || jsonb_build_object('version', 0)
                  || CASE WHEN p_tbl = '月卡表' THEN '{"origin_owns": false}'::jsonb ELSE '{}'::jsonb END;
    END IF;
    DELETE FROM master_tombstones WHERE tbl = p_tbl AND key = lower(p_key);
    RETURN v;
END
$$;
REVOKE ALL ON FUNCTION wharftoll_master_write(text, text, jsonb, integer) FROM PUBLIC;

-- Applies a lane's changes of master data, in the caller's transaction. Each change is
-- {"t": table, "k": key, "b": the version the lane's copy had when it was changed (0: none),
-- "r": the row as the lane now holds it, or null when the lane deleted it}. A change made on the
-- version the server holds is applied and takes the next version; a change that brings what the
-- server holds already is taken as done; any other is made on an older version than the server's
-- and is held as a 'master-stale' conflict, the server's row unchanged. A change the server refuses
-- (a setting that is the lane's own, a password that is not a hash) is answered 'refused'.
-- Returns one answer per change: {"t", "k", "s": applied|same|conflict|refused, "v": the version the
-- server now holds, "r": the server's row (null when none)}.
-- Administrators' accounts are set on the station server only (`wharftoll-server set-account`, as
-- the server's own administrator): from a lane's role, a change of 登陆表 whose row, as the server
-- holds it or as the lane sends it, has the role 管理员 (making such an account, changing its
-- password or role, raising a clerk to it, deleting it) is answered 'refused' with the server's row
-- and version, which the lane's copy follows, and the reason in "why"; nothing is written and no
-- conflict is held. Clerks' (操作员) accounts flow from the lanes.
CREATE FUNCTION wharftoll_master_push(p_lane integer, p_changes jsonb) RETURNS jsonb
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
DECLARE
    c jsonb;
    m master_tables%ROWTYPE;
    cur jsonb;
    cur_v bigint;
    v_in jsonb;
    status text;
    out jsonb := '[]'::jsonb;
BEGIN
    IF p_lane IS DISTINCT FROM wharftoll_lane() AND wharftoll_lane() IS NOT NULL THEN
        RAISE EXCEPTION 'lane % may not write as lane %', wharftoll_lane(), p_lane USING ERRCODE = '42501';
    END IF;
    -- The counter first, as every writer of master rows takes it: writers take turns, never each
    -- other's rows in the opposite order.
    PERFORM FROM master_clock FOR UPDATE;
    FOR c IN SELECT value FROM jsonb_array_elements(p_changes) LOOP
        SELECT * INTO m FROM master_tables WHERE tbl = c->>'t';
        IF NOT FOUND OR coalesce(c->>'k', '') = '' THEN
            out := out || jsonb_build_array(jsonb_build_object('t', c->'t', 'k', c->'k', 's', 'refused'));
            CONTINUE;
        END IF;
        v_in := CASE WHEN jsonb_typeof(c->'r') = 'object' THEN c->'r' END;
        IF (m.tbl = '设置表' AND NOT EXISTS (SELECT FROM 站点设置项 WHERE lower(名称) = lower(c->>'k')))
           OR (m.tbl = '登陆表' AND coalesce(v_in->>'密码', '') <> ''
               AND v_in->>'密码' NOT LIKE '$argon2id$%')
           OR (v_in IS NOT NULL AND lower(coalesce(v_in->>m.key_column, '')) <> lower(c->>'k')) THEN
            out := out || jsonb_build_array(jsonb_build_object('t', m.tbl, 'k', c->'k', 's', 'refused'));
            CONTINUE;
        END IF;
        EXECUTE format('SELECT to_jsonb(t), t.version FROM %I t WHERE lower(t.%I) = lower($1) FOR UPDATE',
                       m.server_tbl, m.key_column)
            INTO cur, cur_v USING c->>'k';
        IF cur IS NULL THEN
            SELECT version INTO cur_v FROM master_tombstones WHERE tbl = m.tbl AND key = lower(c->>'k');
            cur_v := coalesce(cur_v, 0);
        END IF;
        cur := wharftoll_master_row(m.tbl, cur);
        -- The incoming row as the server would store it, to compare with what it holds.
        IF v_in IS NOT NULL THEN
            EXECUTE format('SELECT wharftoll_master_row($1, to_jsonb(jsonb_populate_record(null::%I, $2)))',
                           m.server_tbl)
                INTO v_in USING m.tbl, v_in;
        END IF;
        IF cur IS NOT DISTINCT FROM v_in THEN
            status := 'same';
        ELSIF m.tbl = '登陆表' AND wharftoll_lane() IS NOT NULL
              AND (cur->>'权限' = '管理员' OR v_in->>'权限' = '管理员') THEN
            -- An administrator's account (made, its password or role changed, deleted) is the
            -- station server's alone: one lane's password must never make an administrator at
            -- every lane. The lane's copy follows the server's row.
            out := out || jsonb_build_array(jsonb_build_object('t', m.tbl, 'k', c->'k', 's', 'refused', 'v', cur_v,
                                                               'r', cur, 'why', '管理员帐号只能在站点服务器上修改'));
            CONTINUE;
        ELSIF coalesce((c->>'b')::bigint, 0) = cur_v THEN
            cur_v := wharftoll_master_write(m.tbl, c->>'k', v_in, p_lane);
            cur := v_in;
            status := 'applied';
        ELSE
            INSERT INTO conflicts (lane, kind, tbl, stored, incoming)
            SELECT p_lane, 'master-stale', m.tbl, jsonb_build_object('version', cur_v, 'row', cur),
                   jsonb_build_object('version', (c->>'b')::bigint, 'key', c->>'k', 'row', v_in)
             WHERE NOT EXISTS (
                   SELECT FROM conflicts x
                    WHERE x.lane = p_lane AND x.kind = 'master-stale' AND x.tbl = m.tbl AND x.resolved_at IS NULL
                      AND x.stored = jsonb_build_object('version', cur_v, 'row', cur)
                      AND x.incoming->'row' IS NOT DISTINCT FROM v_in);
            status := 'conflict';
        END IF;
        out := out || jsonb_build_array(jsonb_build_object('t', m.tbl, 'k', c->'k', 's', status, 'v', cur_v, 'r', cur));
    END LOOP;
    RETURN out;
END
$$;
REVOKE ALL ON FUNCTION wharftoll_master_push(integer, jsonb) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION wharftoll_master_push(integer, jsonb) TO wharftoll_lanes;

-- A monthly card a lane issued becomes the station's master card when no other lane holds its
-- number; while only its issuing lane has changed it, that lane's uploads keep it up to date (and
-- its deletion removes it). A number another lane holds already stays that lane's: the second card
-- is the card-number conflict held by wharftoll_card_conflicts, and the master row is not touched.
CREATE FUNCTION wharftoll_card_master() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp
    AS $$
DECLARE
    m 月卡主表%ROWTYPE;
BEGIN
    PERFORM FROM master_clock FOR UPDATE;
    IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND lower(coalesce(OLD.卡号, '')) <> lower(coalesce(NEW.卡号, ''))) THEN
        IF EXISTS (SELECT FROM 月卡主表 WHERE lower(卡号) = lower(OLD.卡号) AND origin_lane = OLD.lane
                      AND origin_id = OLD.编号 AND origin_owns) THEN
            PERFORM wharftoll_master_write('月卡表', OLD.卡号, null, OLD.lane);
        END IF;
    END IF;
    IF TG_OP IN ('INSERT', 'UPDATE') AND coalesce(NEW.卡号, '') <> '' THEN
        SELECT * INTO m FROM 月卡主表 WHERE lower(卡号) = lower(NEW.卡号) FOR UPDATE;
        IF NOT FOUND THEN
            INSERT INTO 月卡主表 (卡号, 车牌号, 车辆类型, 车主名, 电话, 月费, 注册时间, 缴费时间, 到期时间,
                                 origin_lane, origin_id, version)
            VALUES (NEW.卡号, NEW.车牌号, NEW.车辆类型, NEW.车主名, NEW.电话, NEW.月费, NEW.注册时间, NEW.缴费时间,
                    NEW.到期时间, NEW.lane, NEW.编号, 0);
            DELETE FROM master_tombstones WHERE tbl = '月卡表' AND key = lower(NEW.卡号);
        ELSIF m.origin_lane = NEW.lane AND m.origin_id = NEW.编号 AND m.origin_owns
              AND wharftoll_master_row('月卡表', to_jsonb(m)) IS DISTINCT FROM wharftoll_master_row('月卡表', to_jsonb(NEW)) THEN
            UPDATE 月卡主表 SET 卡号 = NEW.卡号, 车牌号 = NEW.车牌号, 车辆类型 = NEW.车辆类型, 车主名 = NEW.车主名,
                   电话 = NEW.电话, 月费 = NEW.月费, 注册时间 = NEW.注册时间, 缴费时间 = NEW.缴费时间, 到期时间 = NEW.到期时间
             WHERE lower(卡号) = lower(NEW.卡号);
        END IF;
    END IF;
    RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION wharftoll_card_master() FROM PUBLIC;
CREATE TRIGGER 月卡表_主表 AFTER INSERT OR UPDATE OR DELETE ON 月卡表
    FOR EACH ROW EXECUTE FUNCTION wharftoll_card_master();
-- The cards the lanes sent before this version: of each number the card the lane of the lowest
-- number sent (the others are card-number conflicts already).
INSERT INTO 月卡主表 (卡号, 车牌号, 车辆类型, 车主名, 电话, 月费, 注册时间, 缴费时间, 到期时间, origin_lane, origin_id, version)
SELECT DISTINCT ON (lower(卡号)) 卡号, 车牌号, 车辆类型, 车主名, 电话, 月费, 注册时间, 缴费时间, 到期时间, lane, 编号, 0
  FROM 月卡表 WHERE coalesce(卡号, '') <> '' ORDER BY lower(卡号), lane, 编号;

-- Master data of an existing station taken from one lane's file (wharftoll-server seed-master):
-- rows whose key the server holds already are left as they are. Cards name the lane they came
-- from (null: from no lane). Returns the number of rows added.
CREATE FUNCTION wharftoll_master_seed(p_tbl text, p_rows jsonb, p_lane integer) RETURNS integer
    LANGUAGE plpgsql SET search_path = public, pg_temp
    AS $$
DECLARE
    m master_tables%ROWTYPE;
    r jsonb;
    n integer := 0;
    found_v bigint;
BEGIN
    SELECT * INTO m FROM master_tables WHERE tbl = p_tbl;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'table % holds no master data', p_tbl USING ERRCODE = '22023';
    END IF;
    FOR r IN SELECT value FROM jsonb_array_elements(p_rows) LOOP
        CONTINUE WHEN coalesce(r->>m.key_column, '') = '';
        CONTINUE WHEN p_tbl = '设置表' AND NOT EXISTS (SELECT FROM 站点设置项 WHERE 名称 = r->>'名称');
        EXECUTE format('SELECT version FROM %I WHERE lower(%I) = lower($1)', m.server_tbl, m.key_column)
            INTO found_v USING r->>m.key_column;
        CONTINUE WHEN found_v IS NOT NULL;
        IF p_tbl = '月卡表' THEN
            INSERT INTO 月卡主表 SELECT * FROM jsonb_populate_record(null::月卡主表,
                r || jsonb_build_object('version', 0, 'origin_lane', p_lane, 'origin_id', r->'编号', 'origin_owns', p_lane IS NOT NULL));
        ELSE
            EXECUTE format('INSERT INTO %I SELECT * FROM jsonb_populate_record(null::%I, $1)', m.server_tbl, m.server_tbl)
                USING r || jsonb_build_object('version', 0);
        END IF;
        DELETE FROM master_tombstones WHERE tbl = p_tbl AND key = lower(r->>m.key_column);
        n := n + 1;
    END LOOP;
    RETURN n;
END
$$;
REVOKE ALL ON FUNCTION wharftoll_master_seed(text, jsonb, integer) FROM PUBLIC;
