# The interface's build: its locked npm packages, then its build of the app and of the assistant
# extension, and the extension's copy beside the program. Included by the top CMakeLists.txt when
# MIRVANE_BUILD_WEB is on, once MIRVANE_WEB_DIST and MIRVANE_WEB_STAMP are set; the build's tests
# include it in a small project of their own over a stand-in tree with a stand-in npm
# (tests/scripts/quick_start_test.sh). A build with nothing changed runs none of these steps.
find_program(NPM_PROGRAM npm REQUIRED)
# A fresh checkout has no node_modules: the locked packages are installed first, and again whenever
# the lock file changes, by the same check that scripts/install-deps.sh makes. Ninja runs this rule
# once in a new build folder even when install-deps.sh has just installed the packages: through
# the check, that run installs nothing.
set(MIRVANE_NPM_STAMP ${CMAKE_SOURCE_DIR}/web/node_modules/.package-lock.json)
add_custom_command(OUTPUT ${MIRVANE_NPM_STAMP}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/web-packages.sh ${NPM_PROGRAM}
    DEPENDS ${CMAKE_SOURCE_DIR}/web/package-lock.json ${CMAKE_SOURCE_DIR}/scripts/web-packages.sh
    COMMENT "Installing the web interface's packages"
    VERBATIM)
# The interface is built again only when one of its sources, configurations or packages changed,
# so a build with nothing changed goes straight on; the built files are outputs too, so removing
# them builds them again. Its sources are not listed here: after each build the rule writes what it
# was built from, and the sources' folders, for ninja (cmake/web_inputs.cmake), so that an added,
# changed or removed source builds it again without configuring the whole build again.
set(MIRVANE_MCP_DIST ${CMAKE_SOURCE_DIR}/web/mcp/dist)
set(MIRVANE_WEB_SOURCE_GLOBS
    web/engine/src/* web/engine/licences/* web/app/src/* web/app/public/* web/app/stickers/* web/mcp/src/*)
set(MIRVANE_WEB_CONFIGURATION_GLOBS
    web/package.json web/*/package.json web/*/tsconfig.json web/app/index.html web/app/vite.config.ts
    web/mcp/*.mjs web/mcp/*.mts web/mcp/*.json)
list(TRANSFORM MIRVANE_WEB_SOURCE_GLOBS PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM MIRVANE_WEB_CONFIGURATION_GLOBS PREPEND ${CMAKE_SOURCE_DIR}/)
string(REPLACE ";" "|" MIRVANE_WEB_SOURCE_GLOBS "${MIRVANE_WEB_SOURCE_GLOBS}")
string(REPLACE ";" "|" MIRVANE_WEB_CONFIGURATION_GLOBS "${MIRVANE_WEB_CONFIGURATION_GLOBS}")
set(MIRVANE_WEB_DEPFILE ${CMAKE_BINARY_DIR}/web-built.d)
add_custom_command(OUTPUT ${MIRVANE_WEB_STAMP} ${MIRVANE_WEB_DIST}/index.html ${MIRVANE_MCP_DIST}/mirvane-mcp.mjs
                          ${MIRVANE_MCP_DIST}/mirvane.mcpb
    COMMAND ${NPM_PROGRAM} run build --silent
    COMMAND ${CMAKE_COMMAND} -DDEPFILE=${MIRVANE_WEB_DEPFILE} -DTARGET=${MIRVANE_WEB_STAMP}
            -DSOURCES=${MIRVANE_WEB_SOURCE_GLOBS} -DCONFIGURATION=${MIRVANE_WEB_CONFIGURATION_GLOBS}
            -P ${CMAKE_CURRENT_LIST_DIR}/web_inputs.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${MIRVANE_WEB_STAMP}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
    DEPENDS ${MIRVANE_NPM_STAMP} ${CMAKE_CURRENT_LIST_DIR}/web_inputs.cmake
            ${CMAKE_CURRENT_LIST_DIR}/source_globs.cmake
    DEPFILE ${MIRVANE_WEB_DEPFILE}
    COMMENT "Building the web interface"
    VERBATIM)
add_custom_target(web ALL DEPENDS ${MIRVANE_WEB_STAMP})
# The assistant extension that the web build also makes ships as plain files in the resource
# folder beside the program, where the settings screen offers them to assistants. Copied again
# only after the interface's build made them again.
set(MIRVANE_MCP_RESOURCES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/resources/mcp)
add_custom_command(OUTPUT ${MIRVANE_MCP_RESOURCES}/mirvane-mcp.mjs ${MIRVANE_MCP_RESOURCES}/mirvane.mcpb
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MIRVANE_MCP_RESOURCES}
    COMMAND ${CMAKE_COMMAND} -E copy ${MIRVANE_MCP_DIST}/mirvane-mcp.mjs ${MIRVANE_MCP_DIST}/mirvane.mcpb
            ${MIRVANE_MCP_RESOURCES}
    DEPENDS ${MIRVANE_MCP_DIST}/mirvane-mcp.mjs ${MIRVANE_MCP_DIST}/mirvane.mcpb
    COMMENT "Copying the assistant extension into the resource folder"
    VERBATIM)
add_custom_target(mcp_resources ALL DEPENDS ${MIRVANE_MCP_RESOURCES}/mirvane-mcp.mjs ${MIRVANE_MCP_RESOURCES}/mirvane.mcpb)
