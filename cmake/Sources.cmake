# The program's portable sources, folder by folder, relative to src/. Each layer includes only the
# layers below it (ARCHITECTURE.md): app > bridge, service, domain, store > lib, sys. The
# platform's implementations of the sys/ seams are listed in Platform.cmake, not here. A new
# source is added to its folder's list.

set(TIDEWELL_SOURCES_APP
  app/commands.cpp
  app/context.cpp
  app/env.cpp
  app/log_targets.cpp
  app/settings.cpp
  app/shell.cpp
)
set(TIDEWELL_SOURCES_BRIDGE
  bridge/bridge.cpp
  bridge/config.cpp
  bridge/message_splitter.cpp
  bridge/setup.cpp
)
set(TIDEWELL_SOURCES_DOMAIN
  domain/jobs.cpp
  domain/persons.cpp
  domain/report.cpp
)
set(TIDEWELL_SOURCES_STORE
  store/account.cpp
  store/contact_times.cpp
  store/resume.cpp
  store/workspace.cpp
)
set(TIDEWELL_SOURCES_SERVICE
  service/bearer.cpp
  service/church.cpp
  service/login.cpp
  service/origins.cpp
  service/people_cache.cpp
  service/retry.cpp
  service/session.cpp
  service/state_token.cpp
  service/steps.cpp
  service/timelines.cpp
)
set(TIDEWELL_SOURCES_LIB
  lib/base64.cpp
  lib/cookie_date.cpp
  lib/cookie_file.cpp
  lib/cookie_jar.cpp
  lib/dotenv.cpp
  lib/error.cpp
  lib/http_client.cpp
  lib/http_message.cpp
  lib/http_multi.cpp
  lib/http_policy.cpp
  lib/json.cpp
  lib/json_read.cpp
  lib/legacy_encodings.cpp
  lib/log.cpp
  lib/loopback.cpp
  lib/progress.cpp
  lib/prompt.cpp
  lib/public_suffix.cpp
  lib/set_cookie.cpp
  lib/text.cpp
  lib/text_decode.cpp
  lib/url.cpp
)
# The seams' portable parts, beside their headers (the implementations are Platform.cmake's).
set(TIDEWELL_SOURCES_SYS
  sys/cancel.cpp
  sys/files.cpp
)
# The program's entry, compiled into each executable rather than the library.
set(TIDEWELL_SOURCE_MAIN app/main.cpp)

set(TIDEWELL_PORTABLE_SOURCES
  ${TIDEWELL_SOURCES_APP} ${TIDEWELL_SOURCES_BRIDGE} ${TIDEWELL_SOURCES_DOMAIN} ${TIDEWELL_SOURCES_STORE}
  ${TIDEWELL_SOURCES_SERVICE} ${TIDEWELL_SOURCES_LIB} ${TIDEWELL_SOURCES_SYS})
