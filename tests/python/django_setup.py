"""Django configured for the tests of one module that need it, unless another module of this process
configured it first: a module-scoped fixture, imported by the modules that use it."""

import pytest


@pytest.fixture(scope="module")
def django_settings():
    """The configured settings; None where Django is not installed. Each test gives its own URLs
    (`override_settings(ROOT_URLCONF=...)`)."""
    try:
        import django
        from django.conf import settings
        from django.utils.functional import empty
    except ImportError:
        yield None
        return
    configured_here = not settings.configured
    if configured_here:
        settings.configure(
            DEBUG=False,
            SECRET_KEY="integration-tests",
            ALLOWED_HOSTS=["testserver"],
            MIDDLEWARE=[],
            INSTALLED_APPS=[],
            DATABASES={},
        )
        django.setup()
    yield settings
    if configured_here:
        # Other test modules of this process configure Django with their own settings.
        settings._wrapped = empty
