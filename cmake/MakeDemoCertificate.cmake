# cmake -D DIR=<folder> -P MakeDemoCertificate.cmake: a self-signed certificate for
# 127.0.0.1 and its key. openssl's progress dots stay out of the build's output; they are
# shown only when it fails.
file(MAKE_DIRECTORY ${DIR})
execute_process(
  COMMAND openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=127.0.0.1
          -addext subjectAltName=IP:127.0.0.1 -keyout ${DIR}/key.pem -out ${DIR}/cert.pem
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "openssl could not make the demo's certificate:\n${output}")
endif()
