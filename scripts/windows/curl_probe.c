/* SPDX-License-Identifier: MIT */
/* curl_probe URL: the TLS backend, the Windows certificate store option and one GET of URL. */
#include <curl/curl.h>

#include <stdio.h>
#include <string.h>

/* Checks that libcurl initialises, names Schannel as its TLS backend and accepts the native
   certificate store option, then fetches the URL. main gives libcurl the address of total, and
   count_bytes adds the size of every body chunk to it during the transfer. The exit status is 2
   for wrong usage, 1 when a check or the transfer fails, 0 for HTTP 200. */
static size_t count_bytes(char* data, size_t size, size_t count, void* total)
{
    (void)data;
    *(size_t*)total += size * count;
    /* Any other number than the one received makes libcurl abort the transfer with a write error. */
    return size * count;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: curl_probe URL\n");
        return 2;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 1;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    printf("libcurl %s, TLS %s\n", info->version, info->ssl_version ? info->ssl_version : "none");
    if (!info->ssl_version || !strstr(info->ssl_version, "Schannel")) {
        fprintf(stderr, "no Schannel\n");
        return 1;
    }
    CURL* curl = curl_easy_init();
    size_t total = 0;
    CURLcode rc = curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NATIVE_CA);
    printf("CURLSSLOPT_NATIVE_CA: %s\n", curl_easy_strerror(rc));
    if (rc != CURLE_OK)
        return 1;
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    printf("GET %s: %s, HTTP %ld, %zu bytes\n", argv[1], curl_easy_strerror(rc), status, total);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    /* A 404 still gives CURLE_OK, so the status is tested too. */
    return rc == CURLE_OK && status == 200 ? 0 : 1;
}
