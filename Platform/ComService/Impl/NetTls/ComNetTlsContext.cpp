/*
 * Builds the OpenSSL contexts for both ends of a TLS connection and sets up the client's name
 * check. MakeTlsClientSetup and MakeTlsServerContext share the helpers that load the own
 * certificate and the trusted authorities, and hand out a context only when every file they need
 * has loaded. PrepareTlsClient then works on the single stream made from that context, and must
 * run before its handshake. TlsFailureText reads the same stream after a failure.
 */
#include "Platform/ComService/Impl/NetTls/ComNetTlsContext.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/make_shared.hpp>

#include "Bases/Text.h"
#include "Platform/ComService/ComNetTlsSessionOption.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpHostName.h"

namespace Vorn {

namespace {

using boost::asio::ssl::context;

ComTlsContextPtr NewContext(context::method method) {
    auto made = boost::make_shared<context>(method);
    // Nothing older than TLS 1.2; no renegotiation and no compression (OpenSSL's defaults).
    SSL_CTX_set_min_proto_version(made->native_handle(), TLS1_2_VERSION);
    return made;
}

// Loads what `option` names into `made`; false with `failure` set when a file cannot be used.
bool LoadOwnCertificate(context& made, ComNetTlsSessionOption& option, std::wstring& failure) {
    const std::wstring certificate = option.GetCertificateFile();
    const std::wstring key = option.GetPrivateKeyFile();
    // A client may go without a certificate of its own; the server's maker refuses empty names
    // before it gets here.
    if (certificate.empty() && key.empty()) return true;
    boost::system::error_code error;
    made.use_certificate_chain_file(tcs_to_mbs(certificate), error);
    if (error) {
        failure = L"certificate file " + certificate + L": " + mbs_to_tcs(error.message());
        return false;
    }
    made.use_private_key_file(tcs_to_mbs(key), context::pem, error);
    // The check compares the key with the certificate loaded above, so the chain has to go in
    // first. If the key loads but the check fails, error is unset and the text speaks of a
    // mismatch.
    if (error || SSL_CTX_check_private_key(made.native_handle()) != 1) {
        failure =
            L"private key file " + key + L": " +
            (error ? mbs_to_tcs(error.message()) : std::wstring(L"does not match the certificate"));
        return false;
    }
    return true;
}

// A named file replaces the system's authorities instead of adding to them, since the context
// starts with none.
bool LoadTrusted(context& made, const std::wstring& caFile, std::wstring& failure) {
    boost::system::error_code error;
    if (caFile.empty()) {
        made.set_default_verify_paths(error);
    } else {
        made.load_verify_file(tcs_to_mbs(caFile), error);
    }
    if (error) {
        failure = L"CA file " + (caFile.empty() ? std::wstring(L"(the system's)") : caFile) +
                  L": " + mbs_to_tcs(error.message());
        return false;
    }
    return true;
}

}  // namespace

bool MakeTlsClientSetup(ComSessionOption* option, const std::string& connectHost,
                        ComTlsClientSetup& setup, std::wstring& failure) {
    // This stand-by option lives only for the call, so what is needed later is copied into setup.
    ComNetTlsSessionOption defaults;
    auto* tls = dynamic_cast<ComNetTlsSessionOption*>(option);
    ComNetTlsSessionOption& chosen = tls != nullptr ? *tls : defaults;
    ComTlsContextPtr made = NewContext(context::tls_client);
    if (!LoadOwnCertificate(*made, chosen, failure)) return false;
    setup.verifyPeer = chosen.GetVerifyPeer();
    // Without verification the CA file is not even opened, so a bad one does not stop the connect.
    if (setup.verifyPeer && !LoadTrusted(*made, chosen.GetCaFile(), failure)) return false;
    made->set_verify_mode(setup.verifyPeer ? context::verify_peer : context::verify_none);
    const std::wstring name = chosen.GetHostName();
    setup.hostName = name.empty() ? connectHost : tcs_to_mbs(name);
    setup.context = made;
    return true;
}

ComTlsContextPtr MakeTlsServerContext(ComSessionOption* option, std::wstring& failure) {
    auto* tls = dynamic_cast<ComNetTlsSessionOption*>(option);
    if (tls == nullptr || tls->GetCertificateFile().empty() || tls->GetPrivateKeyFile().empty()) {
        failure = L"a TLS listener needs a certificate file and a private key file";
        return ComTlsContextPtr();
    }
    ComTlsContextPtr made = NewContext(context::tls_server);
    if (!LoadOwnCertificate(*made, *tls, failure)) return ComTlsContextPtr();
    if (tls->GetRequireClientCertificate()) {
        if (!LoadTrusted(*made, tls->GetCaFile(), failure)) return ComTlsContextPtr();
        // verify_peer alone would let a client through that sends no certificate; the second flag
        // makes the handshake fail then.
        made->set_verify_mode(context::verify_peer | context::verify_fail_if_no_peer_cert);
    }
    return made;
}

bool PrepareTlsClient(ComNetTlsStream& tls, const ComTlsClientSetup& setup) {
    SSL* ssl = tls.stream.native_handle();
    const bool numeric = IsNumericHost(setup.hostName);
    // Server name indication carries names only, never addresses.
    if (!numeric && !setup.hostName.empty() &&
        SSL_set_tlsext_host_name(ssl, setup.hostName.c_str()) != 1) {
        return false;
    }
    // The name has been sent by now, so a server with several certificates can still choose, but
    // nothing is compared with it.
    if (!setup.verifyPeer) return true;
    if (numeric) {
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), setup.hostName.c_str()) == 1;
    }
    return SSL_set1_host(ssl, setup.hostName.c_str()) == 1;
}

std::wstring TlsFailureText(ComNetTlsStream& tls, const boost::system::error_code& error) {
    std::wstring text = mbs_to_tcs(error.message());
    const long verified = SSL_get_verify_result(tls.stream.native_handle());
    // OpenSSL also reports X509_V_OK when the peer presented no certificate, so such a failure
    // carries the error text alone.
    if (verified != X509_V_OK) {
        text += L" (" + mbs_to_tcs(X509_verify_cert_error_string(verified)) + L")";
    }
    return text;
}

}  // namespace Vorn
