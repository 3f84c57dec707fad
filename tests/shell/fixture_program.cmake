# The setup program with the test page and test commands instead of the real
# ones, served and wired the same way. The window tests build it; so does the
# end-to-end tests' automation build, for the WebDriver tests.
set(fixture_dir "${CMAKE_CURRENT_LIST_DIR}/fixture_page")
set(fixture_files
    index.html css/page.css js/main.js js/part.js assets/mark.svg assets/logo.png)
list(TRANSFORM fixture_files PREPEND "${fixture_dir}/")

add_library(shell_fixture STATIC "${CMAKE_CURRENT_LIST_DIR}/fixture_commands.cpp")
target_link_libraries(shell_fixture PUBLIC shell)
embed_files(shell_fixture fixture_page page BROTLI ROOT "${fixture_dir}" FILES ${fixture_files})

add_executable(quil-drift-setup-fixture "${CMAKE_CURRENT_LIST_DIR}/fixture_app.cpp")
target_link_libraries(quil-drift-setup-fixture PRIVATE setup_entry shell_fixture)
