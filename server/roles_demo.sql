-- One login role per register of the demo (and the large) chain, each acting
-- for its own register only. The password comes from psql:
--   psql -v ON_ERROR_STOP=1 -v register_password=... -d kovira -f server/roles_demo.sql
\set ON_ERROR_STOP 1
SELECT kovira.create_register_role('001', 'kasa_001', :'register_password');
SELECT kovira.create_register_role('002', 'kasa_002', :'register_password');
