# The door's features built once against the scripted kit (tests/door/fake_kit.cpp), for the
# tests that read the globals the features set and for the fuzz target of the door's start-up.
if(NOT TARGET velk_door_fake_kit)
  file(GLOB velk_door_features CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/door/*.cpp)
  list(REMOVE_ITEM velk_door_features ${PROJECT_SOURCE_DIR}/door/start_up.cpp
    ${PROJECT_SOURCE_DIR}/door/globals.cpp ${PROJECT_SOURCE_DIR}/door/listing_rules.cpp
    ${PROJECT_SOURCE_DIR}/door/activity_log.cpp)
  add_library(velk_door_fake_kit STATIC ${PROJECT_SOURCE_DIR}/tests/door/fake_kit.cpp ${velk_door_features})
  target_include_directories(velk_door_fake_kit PUBLIC ${PROJECT_SOURCE_DIR}/platform/doorkit/include
    ${PROJECT_SOURCE_DIR}/tests/door)
  target_link_libraries(velk_door_fake_kit PUBLIC velk_door_core)
endif()
