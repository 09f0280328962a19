# Writes a header holding the scripts that the shell injects into its pages,
# byte for byte (their hashes go into the page's policy).
# In: SAIDA (header path), SCRIPTS (;-list of files).
set(conteudo "// Generated from the shell's page scripts.\n#pragma once\n\nnamespace shell::gtk {\n\ninline const char* const kScriptsInjetados[] = {\n")
foreach(script IN LISTS SCRIPTS)
  file(READ "${script}" texto)
  string(APPEND conteudo "R\"VANDRELJS(${texto})VANDRELJS\",\n")
endforeach()
string(APPEND conteudo "};\n\n}  // namespace shell::gtk\n")
file(WRITE "${SAIDA}.tmp" "${conteudo}")
file(COPY_FILE "${SAIDA}.tmp" "${SAIDA}" ONLY_IF_DIFFERENT)
