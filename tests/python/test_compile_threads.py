import threading


def test_threads_sharing_one_config_match_one_thread(core):
    config = core.Config()
    scripts = [f"let a{i} = {i}; a{i} * {i} + nope{i}" for i in range(40)] + ["1}", ")", "", "let x = ;"]
    expected = [core.compile(script, config) for script in scripts]
    results = {}
    errors = []

    def work(worker):
        try:
            for round_ in range(20):
                index = (worker * 7 + round_) % len(scripts)
                results.setdefault(worker, []).append((index, core.compile(scripts[index], config)))
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(worker,)) for worker in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for runs in results.values():
        for index, result in runs:
            assert result == expected[index]
    # The Config is still usable once every borrow has ended.
    assert core.compile("", config) == expected[42]
