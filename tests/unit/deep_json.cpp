#include "deep_json.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>

namespace qel::test {
namespace {

void* run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

void run_with_stack(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, run_body, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0) << std::strerror(created);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

std::string nested_json(std::size_t levels) {
  std::string opening;
  std::string closing;
  for (std::size_t level = 0; level < levels; ++level) {
    const bool array = level % 2 == 0;
    opening += array ? "[" : R"({"k":)";
    closing += array ? "]" : "}";
  }
  return opening + "0" + std::string(closing.rbegin(), closing.rend());
}

std::string object_nested(std::size_t depth, std::string_view member) {
  return R"({"other": )" + nested_json(depth - 1) + ", " + std::string(member) + "}";
}

}  // namespace qel::test
