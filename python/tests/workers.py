"""Work for processes started with `spawn`: importable by name in a fresh interpreter."""


def run_saturator(saturator, chunks):
    return [saturator.process(chunk) for chunk in chunks]
