// What scripts/check-snapshots must find and what it must let pass. Never
// compiled.
asio::awaitable<int> finds_this(const ProjectStore& store, core::BlockingPool pool) {
  auto in_a_job = [&store] { return store.snapshot()->generation; };
  const auto a = co_await pool.run(in_a_job);
  const auto b = store.snapshot();  // finding
  co_return a + b->generation;
}

asio::awaitable<void> through_a_pointer(const ProjectStore* store) {
  if (store->snapshot()->generation > 0) {  // finding
    co_return;
  }
}

void in_a_coroutine_lambda(const ProjectStore& store) {
  auto job = [&store]() -> asio::awaitable<int> { co_return store.snapshot()->generation; };  // finding
}

int no_coroutine(const ProjectStore& store) { return store.snapshot()->generation; }

asio::awaitable<int> takes_it(const ProjectStore& store) {
  // store.snapshot() in a comment is no call
  const auto snap = co_await project::take(store);
  co_return snap->generation;
}
