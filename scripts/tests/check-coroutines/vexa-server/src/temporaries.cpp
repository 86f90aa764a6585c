// The temporaries g++ 12 destroys twice across co_await, and the forms that
// stay safe. Never compiled.
struct Query {
  std::string text;
  int limit;
};

struct Reply {
  explicit Reply(std::string body);
  std::string body;
};

asio::awaitable<int> forms(std::string name, std::shared_ptr<State> state, bool fast) {
  co_await run(Query{name, 3});  // finding: braced aggregate
  co_await run([name] { return name.size(); });  // finding: capture by value
  co_await run([=] { return state->size(); });  // finding: capture of everything by value
  const int n = fast ? co_await quick() : co_await slow();  // finding: conditional operator
  co_await send({.text = name, .limit = 1});  // finding: designated list
  co_await send_list({name, name});  // finding: braced list argument
  const std::array<int, 2> pair = {1, 2};
  co_await sum(std::array<int, 2>{1, 2});  // finding: std::array

  co_await run([&name] { return name.size(); });
  Query named{name, 3};
  co_await run(std::move(named));
  co_await reply(Reply{name});
  auto chosen = fast ? quick() : slow();
  co_await std::move(chosen);
  if (co_await ready()) co_return n;
  co_return pair[0];
}

#ifdef VEXA_SHOW_COROUTINE_MISCOMPILE
asio::awaitable<int> shown_on_purpose(std::string name) { co_return co_await run(Query{name, 3}); }
#endif
