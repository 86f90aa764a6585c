#pragma once
// Coroutine interfaces take their strings by value.
#include <string>
#include <string_view>

asio::awaitable<int> fetch_owned(std::string url);
asio::awaitable<int> fetch_view(std::string_view url);  // finding
asio::awaitable<int> fetch_ref(int tries,  // finding: reported where the parameters open
                               const std::string& url);
asio::awaitable<int> fetch_chars(const char* url);  // finding
