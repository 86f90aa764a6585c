// What scripts/check-snapshots must find (the line marked FOUND) and what it
// must let pass. Never compiled.
asio::awaitable<int> finds_this(const ProjectStore& store, core::BlockingPool pool) {
  auto in_a_job = [&store] { return store.snapshot()->generation; };
  const auto a = co_await pool.run(in_a_job);
  const auto b = store.snapshot();  // FOUND
  co_return a + b->generation;
}

int no_coroutine(const ProjectStore& store) { return store.snapshot()->generation; }
