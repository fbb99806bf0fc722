# The tools around quillon-cli (tests/tools/): the Ansible collection
# quillon.fleet, the Wireshark dissector and the shell completion, each
# tested with the real tool (ansible-playbook over SSH, tshark, bash and
# fish). Everything that sends runs in network namespaces of its own.
if(TARGET quillon-cli AND TARGET quillon-devsim)
    set(tools_dir ${CMAKE_CURRENT_SOURCE_DIR}/tools)
    # Two site hosts with sshd and a simulated fleet each, and a control
    # namespace running ansible-playbook against both (builds its own five
    # namespaces; needs root).
    add_test(NAME tools_ansible_sites
             COMMAND ${tools_dir}/ansible-sites.sh $<TARGET_FILE:quillon-cli> $<TARGET_FILE:quillon-devsim>
                     ${PROJECT_SOURCE_DIR}/packaging/ansible)
    set_tests_properties(tools_ansible_sites PROPERTIES TIMEOUT 1200)
    # The modules' documentation (ansible-doc) against their parameters.
    add_test(NAME tools_ansible_docs
             COMMAND /usr/bin/python3 ${tools_dir}/ansible-docs.py ${PROJECT_SOURCE_DIR}/packaging/ansible)
    set_tests_properties(tools_ansible_docs PROPERTIES TIMEOUT 120)
    # tshark with the dissector: a capture of simulator traffic on lo, and
    # one of hostile datagrams.
    add_test(NAME tools_wireshark_dissector
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/netns-run.sh bash ${tools_dir}/wireshark-dissector.sh
                     $<TARGET_FILE:quillon-cli> $<TARGET_FILE:quillon-devsim>
                     ${PROJECT_SOURCE_DIR}/packaging/wireshark/quillon.lua)
    set_tests_properties(tools_wireshark_dissector PROPERTIES TIMEOUT 600)
    # bash completion driven through COMP_WORDS, fish through complete -C,
    # and every command's options against its --help.
    add_test(NAME tools_completion
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/netns-run.sh bash ${tools_dir}/completion.sh
                     $<TARGET_FILE:quillon-cli> ${PROJECT_SOURCE_DIR}/packaging/completion)
    set_tests_properties(tools_completion PROPERTIES TIMEOUT 300)
endif()
