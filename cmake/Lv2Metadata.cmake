# Completes the LV2 description the framework generates in BUNDLE (manifest.ttl and dsp.ttl):
# - the plug-in is a spatial plug-in and a DOAP project (the class of its maintainer and release);
# - it states its licence;
# - the maintainer's e-mail address is a mailto: IRI (a bare address reads as a relative IRI);
# - no preset for the single program, which has no name: ORVEX keeps its presets itself.
# Fails the build when the generated text does not look as expected, rather than ship it unmended.
# Running it twice changes nothing.

set(licence "http://spdx.org/licenses/GPL-3.0-or-later")

function(read_ttl name out)
  set(path "${BUNDLE}/${name}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "Lv2Metadata: ${path} missing")
  endif()
  file(READ "${path}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(replace_once text from to out)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "Lv2Metadata: the generated description no longer contains \"${from}\"")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

read_ttl(dsp.ttl dsp)
if(NOT dsp MATCHES "lv2:SpatialPlugin")
  replace_once("${dsp}" "<${PLUGIN_URI}>\n\tui:ui <${PLUGIN_URI}:UI> ;\n\ta lv2:Plugin ;\n"
               "<${PLUGIN_URI}>\n\tui:ui <${PLUGIN_URI}:UI> ;\n\ta lv2:Plugin , lv2:SpatialPlugin , doap:Project ;\n\tdoap:license <${licence}> ;\n"
               dsp)
endif()
string(REGEX REPLACE "foaf:mbox <([^:>]+@[^>]+)>" "foaf:mbox <mailto:\\1>" dsp "${dsp}")
file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")

# The framework writes its program presets after everything else in the manifest.
read_ttl(manifest.ttl manifest)
string(FIND "${manifest}" "\n<${PLUGIN_URI}:preset" at)
if(NOT at EQUAL -1)
  string(SUBSTRING "${manifest}" 0 ${at} manifest)
  file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}\n")
endif()
