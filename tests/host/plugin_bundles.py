"""The built plug-in as the host tests are given it on their command lines."""


def add_bundle_arguments(parser):
    """--vst3 (the VST3 bundle), --lv2-dir (the folder holding the LV2 bundle) and --lv2-uri (the
    LV2 plug-in's URI): where a host finds each format of the build under test."""
    parser.add_argument("--vst3", required=True)
    parser.add_argument("--lv2-dir", required=True)
    parser.add_argument("--lv2-uri", required=True)
