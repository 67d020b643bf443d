# The certificate the marketplace stand-in serves its sign-in page with on 127.0.0.1, made
# once at build time. The demo flavour carries it and trusts exactly it; the stand-in reads
# it with its key from MARLOWEN_DEMO_TLS_DIR (installed beside it).
set(MARLOWEN_DEMO_TLS_DIR ${CMAKE_BINARY_DIR}/demo-tls)
set(MARLOWEN_DEMO_CERT ${MARLOWEN_DEMO_TLS_DIR}/cert.pem)
set(MARLOWEN_DEMO_KEY ${MARLOWEN_DEMO_TLS_DIR}/key.pem)
add_custom_command(
  OUTPUT ${MARLOWEN_DEMO_CERT} ${MARLOWEN_DEMO_KEY}
  COMMAND ${CMAKE_COMMAND} -D DIR=${MARLOWEN_DEMO_TLS_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/MakeDemoCertificate.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/MakeDemoCertificate.cmake
  COMMENT "Making the demo's TLS certificate"
  VERBATIM)
add_custom_target(marketplace_demo_tls DEPENDS ${MARLOWEN_DEMO_CERT} ${MARLOWEN_DEMO_KEY})
set(MARLOWEN_DEMO_CERT_TARGET marketplace_demo_tls)
